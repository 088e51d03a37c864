#pragma once
// Shared pieces of the record-window tests: where pictures go, and one way to
// find a window's button by its object name.

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <filesystem>

#include "tests/app/apptestsupport.h"
#include "tests/support/testoutput.h"

using z8test::TestOutputFolder;


// Saves what the window shows now under test-output/.
inline bool SavePicture(QWidget& window, const char* fileName) {
  const QPixmap picture = window.grab();
  return picture.save(QString::fromStdString((TestOutputFolder() / fileName).string()));
}

template <typename T>
T* Child(QWidget& window, const char* name) {
  return window.findChild<T*>(QString::fromLatin1(name));
}

// Runs `open`, which shows a print preview of type `Preview` modally, and
// returns how many pages it shows; the preview is closed unprinted. -1 when no
// such preview opened.
template <typename Preview, typename Open>
int PreviewPageCount(Open open) {
  ModalWatcher watcher;
  int pages = -1;
  watcher.dialog = [&pages](QDialog* d) {
    if (auto* preview = qobject_cast<Preview*>(d)) {
      pages = preview->PageCount();
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    }
  };
  open();
  return pages;
}
