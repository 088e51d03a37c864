# Lays out the help of each language: copies its pages and the style sheet,
# and writes one short page per line of its popup topics file.
#
# A popup topics line reads  number|topic#anchor|title|text (the anchor may be left out)  (text may hold
# simple inline HTML); lines starting with "@" name the link texts ("@more|...",
# "@contents|..."), lines starting with "#" and empty lines are skipped.
# LANGUAGES is a comma-separated list of the language folders.
string(REPLACE "," ";" LANGUAGES "${LANGUAGES}")
foreach(lang IN LISTS LANGUAGES)
  set(out ${TARGET}/${lang})
  file(REMOVE_RECURSE ${out})
  file(MAKE_DIRECTORY ${out})
  file(GLOB pages ${SOURCE}/${lang}/*.html)
  file(COPY ${pages} ${SOURCE}/help.css DESTINATION ${out})

  file(READ ${SOURCE}/${lang}/CSHelp.txt popups ENCODING UTF-8)
  if(popups MATCHES "[][]")
    message(FATAL_ERROR "${lang}/CSHelp.txt: a bracket would upset the splitting into lines; write it otherwise")
  endif()
  # Semicolons (as in "&lt;") would split a line: they travel as a placeholder.
  string(REPLACE ";" "@SEMICOLON@" popups "${popups}")
  string(REPLACE "\r" "" popups "${popups}")
  string(REPLACE "\n" ";" lines "${popups}")
  set(more "")
  set(contents "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(line MATCHES "^@more\\|(.*)$")
      set(more "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^@contents\\|(.*)$")
      set(contents "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([0-9]+)\\|([A-Za-z0-9_]+)(#[A-Za-z0-9_-]+)?\\|([^|]+)\\|(.+)$")
      set(number "${CMAKE_MATCH_1}")
      set(link "${CMAKE_MATCH_2}.html${CMAKE_MATCH_3}")
      string(REPLACE "@SEMICOLON@" ";" title "${CMAKE_MATCH_4}")
      string(REPLACE "@SEMICOLON@" ";" text "${CMAKE_MATCH_5}")
      if(NOT EXISTS ${out}/${CMAKE_MATCH_2}.html)
        message(FATAL_ERROR "${lang}/CSHelp.txt: ${number} points to the missing page ${CMAKE_MATCH_2}.html")
      endif()
      file(WRITE ${out}/${number}.html
"<!DOCTYPE html>
<html lang=\"${lang}\">
<head><meta charset=\"utf-8\"><title>${title}</title><link rel=\"stylesheet\" href=\"help.css\"></head>
<body class=\"popup\">
<h1>${title}</h1>
<p>${text}</p>
<p class=\"more\"><a href=\"${link}\">${more}</a> | <a href=\"index.html\">${contents}</a></p>
</body>
</html>
")
    else()
      message(FATAL_ERROR "${lang}/CSHelp.txt: cannot read the line: ${line}")
    endif()
  endforeach()
endforeach()
