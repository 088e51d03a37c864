#pragma once
// Modal results, message-dialog types and button sets with the numbers that the
// windows of the program exchange (a modal window returns one of these).

enum ModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
};

enum MsgDlgType : int {
  mtWarning = 0,
  mtError = 1,
  mtInformation = 2,
  mtConfirmation = 3,
  mtCustom = 4,
};

// Buttons of a message dialog, combined with |.
enum MsgDlgButton : int {
  mbYes = 1 << 0,
  mbNo = 1 << 1,
  mbOK = 1 << 2,
  mbCancel = 1 << 3,
  mbAbort = 1 << 4,
  mbRetry = 1 << 5,
  mbIgnore = 1 << 6,
};
using MsgDlgButtons = int;

inline constexpr MsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr MsgDlgButtons mbOKCancel = mbOK | mbCancel;

// Window states as stored with a window's placement.
enum FormWindowState : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };
