#pragma once
// Identifiers of the window texts of the archive window and its commands, 41550 to 41699.
// Their Russian texts are in formtexts_archivewindow_ru.inc, the English ones in
// formtexts_archivewindow_enu.inc. Plain C++: language modules include it.

namespace FormText::ArchiveWindow {
enum : int {
  First = 41550,
};
}  // namespace FormText::ArchiveWindow
