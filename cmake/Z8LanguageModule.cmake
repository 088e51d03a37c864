# z8_add_language_module(<target> <output name> <source>)
#
# Builds a language module: a shared object that holds nothing but one table of
# texts, read by the program without calling any of its code. <source> defines,
# with C linkage, `const Z8StringEntry z8_strings[]` and
# `const std::size_t z8_string_count` (resources/stringtable.h). The file is named
# exactly <output name>, e.g. Zelmora8.ENU, and lands in the program's folder
# unless the caller sets another LIBRARY_OUTPUT_DIRECTORY on <target>.
function(z8_add_language_module target output source)
  add_library(${target} MODULE ${source})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX "" OUTPUT_NAME "${output}")
  # Data only: sanitizer instrumentation would add start-up code that runs on
  # loading, and no library is needed.
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
  target_link_options(${target} PRIVATE -nostdlib -Wl,--no-undefined)
endfunction()
