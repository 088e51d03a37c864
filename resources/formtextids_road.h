#pragma once
// Identifiers of the window texts of the new-examination road, 41500 to 41549.
// Their Russian texts are in formtexts_road_ru.inc, the English ones in
// formtexts_road_enu.inc. Plain C++: language modules include it.

namespace FormText::Road {
enum : int {
  First = 41500,
  // The new patient's card confirmed while the archive's server (%1) does not
  // answer: nothing stored, the card stays as typed; and a commit of it the
  // network cut, not known yet whether stored. "Повтор" confirms the card again.
  CardServerLost = 41501,
  CardCommitUnknown = 41502,
  // What the server answered about that cut commit once it answered again.
  CardCutStored = 41503,
  CardCutNotStored = 41504,
};
}  // namespace FormText::Road
