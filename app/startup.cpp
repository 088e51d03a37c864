#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSet>
#include <QThread>
#include <QSplashScreen>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/datamoduleui.h"
#include "app/enginelocks.h"
#include "app/formtexts.h"
#include "app/keyrepeats.h"
#include "app/laterstartask.h"
#include "app/longtaskform.h"
#include "app/newexamroad.h"
#include "app/modalresult.h"
#include "app/progressform.h"
#include "app/serverwait.h"
#include "app/settingsfaultteller.h"
#include "app/startboxes.h"
#include "app/servercallwait.h"
#include "app/errortexts.h"
#include "app/qttranslations.h"
#include "app/restext.h"
#include "app/titlepicture.h"
#include "archive/archivefault.h"
#include "archive/dbcreationhelper.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "platform/languagemodule.h"
#include "platform/regreader.h"
#include "platform/runtimefolder.h"
#include "platform/singleinstance.h"
#include "platform/terminationsignals.h"
#include "records/archiveecg8.h"
#include "recording/electrodes.h"
#include "recording/programpictures.h"
#include "records/precheckunit.h"
#include "records/setup.h"
#include "review/analysecg1.h"
#include "review/analysecg12.h"
#include "review/prognosisunit.h"
#include "resources/z8res.h"

namespace {

constexpr int kArchiveHelpContext = 106600;

QString MainKey() { return QString::fromUtf8(Z8res::_MainKey); }

// Set while the event loop of a started program runs: an error then belongs to
// what the user was doing, not to the start.
bool programRunning = false;

void ShowRuntimeError(const QString& what, const QString& detail) {
  const QString text = what.isEmpty() ? FormStr(FormText::UnexpectedError) : what;
  if (MainECGForm8) {
    MainECGForm8->ShowMessageDlg(text, mtError, 0, mbOK, detail);
    return;
  }
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  box.exec();
}

// On the first start there is no archive yet: the default one is created in the
// user's data folder, so that the connection that follows finds it. An embedded
// archive needs no server, so the program is ready at once instead of sending
// a new user to the settings. It is made at the program's version: its first
// connection has nothing to upgrade, nor to report. False when the connection is not to
// follow: the archive's name is held by a link to a file that is not there
// now, which the user was told with what to do (a connection would only tell
// the missing file a second time).
bool CreateDefaultArchiveIfFirstStart(TZ8DataModule& module, QWidget* owner) {
  TRegIniView ini(MainKey());
  FBSettings stored(ini, CurrentDbSection());
  if (!stored.Server.empty() || !stored.Alias.empty()) return true;
  const std::filesystem::path archive = module.DefaultArchivePath();
  std::error_code ec;
  // Something under the name, or nothing known of it (a folder that cannot
  // be read): no archive is made there, and the connection tells what it finds.
  const std::filesystem::file_status there = std::filesystem::symlink_status(archive, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return true;
  if (std::filesystem::is_symlink(there) && !std::filesystem::exists(archive, ec) && !ec) {
    // The user's archive on a disk that is not there now, most likely.
    const std::filesystem::path target = std::filesystem::read_symlink(archive, ec);
    if (MainECGForm8 && !TerminateRequested())
      MainECGForm8->ShowMessageDlg(FormStr(FormText::ArchiveLinkTargetMissing)
                                       .arg(QString::fromStdString(archive.string()),
                                            QString::fromStdString(target.string())),
                                   mtWarning, kArchiveHelpContext, mbOK);
    return false;
  }
  if (std::filesystem::exists(there)) return true;
  // Owner-only: the archive's folder holds the patient data.
  try {
    CreateOwnerOnlyFolders(archive.parent_path());
  } catch (const std::filesystem::filesystem_error&) {
    // The creation that follows reports a folder it cannot use.
  }

  // Made whole under a name of its own (its tables, the upgrades to the
  // program's version, its version row) and only then named the archive: a
  // start cut short while it is made (the system ending the program, a kill,
  // a power cut) leaves no archive, or a whole one, under the name; what it
  // leaves in its own work folder beside it the next creation removes.
  DbCreationHelper helper(FBSettings("", 3050, archive.string(), "SYSDBA", module.DefaultPassword()));
  helper.UpgradeFrom(module.ProgramDir());
  ShowLongTask(owner, &helper, ResStr(Z8res::_NewArcCreation));
  // Ended meanwhile: the creation is cut, not waited out. Its own connection
  // is cut, never the engine under it: a shutdown of the engine does not
  // reach a connection still being made, which would then run the whole
  // script. A step the engine cannot cut (making the file, loading its
  // modules: seconds, a minute and more on a starved machine) is not waited
  // for: the creation is let go, the program ends without it, and nothing
  // is named after it (what it made so far goes as it is let go).
  if (TerminateRequested() && !helper.LetGoIfCutTakesLonger()) return true;
  helper.Wait();
  // Never over a file of that name: the check above may have missed one
  // that is there (one put there just now), and that one is the user's archive.
  if (helper.errorText.empty()) {
    module.NoteArchiveCreated(archive.string());
    return true;
  }
  if (helper.nameTaken)
    helper.errorText =
        FormStr(FormText::ArchiveKeptNotReplaced).arg(QString::fromStdString(archive.string())).toStdString();
  if (MainECGForm8 && !TerminateRequested())
    MainECGForm8->ShowMessageDlg(ResStr(Z8res::_ErrArcCreate) + "\n" + QString::fromStdString(helper.errorText), mtError,
                                 kArchiveHelpContext, mbOK);
  return true;
}

}  // namespace

void ShowUnhandledError(const QString& what, const QString& detail) {
  if (programRunning)
    ShowRuntimeError(what, detail);
  else
    ShowStartupError(what);
}

Z8Application::Z8Application(int& argc, char** argv) : QApplication(argc, argv) {
  // Qt lets new loops run again once the outermost one has returned. A Qt
  // that emits this as it takes the quit, before the loops end, is answered
  // by exec's own note.
  connect(this, &QCoreApplication::aboutToQuit, this, [] { NoteLoopsReturned(); });
}

int Z8Application::exec() {
  const int status = QApplication::exec();
  NoteLoopsReturned();
  return status;
}

bool Z8Application::notify(QObject* receiver, QEvent* event) {
  try {
    if (RepeatForAnotherWindow(receiver, event)) return true;
    const bool handled = QApplication::notify(receiver, event);
    // A quit that no window refused has told every event loop to end.
    if (receiver == this && event->type() == QEvent::Quit && event->isAccepted()) NoteQuit();
    return handled;
  } catch (const std::exception& e) {
    // A server that stopped answering under a running program is told as such,
    // once the program runs, with the way back to it.
    if (programRunning && TellServerLost(e)) return false;
    const ErrorTexts texts = ErrorTextsOf(e);
    ShowUnhandledError(texts.text, texts.detail);
  } catch (...) {
    ShowUnhandledError(QString());
  }
  return false;
}

namespace {

// The language first, so that even a refusal at the start speaks it. Qt's own
// dialogs follow the language the interface ends up in: Russian when the
// chosen module is missing.
void LoadLanguage() {
  const int languageId = TRegReader(MainKey() + "MainECGForm8").ReadInteger(Z8res::_KeyLocalID, 1049);
  SetLanguageIdentifier(languageId);
  const bool moduleLoaded = LoadLanguageModule(ProgramPath().toStdString(), languageId) != nullptr;
  InstallQtTranslations(moduleLoaded ? languageId : 1049);
  // Every QLocale() of the program (page numbers, list texts) follows the
  // interface language, so a text never mixes two decimal separators.
  QLocale::setDefault(InterfaceLocale());
}


}  // namespace

int Zelmora8Main(int argc, char* argv[], const std::function<int(Z8Application&)>& start) {
  // Before anything calls into the engine, which fixes its lock folder then.
  KeepTheEngineLocksApart();
  // Then: the system's request to end is the program's from here on.
  TerminationSignals::Install();
  Z8Application app(argc, argv);
  return EndDatabaseEngine(start ? start(app) : RunZelmora8());
}

bool DatabaseSupportUsable() {
  // Whether database support is installed here: the client library loads and
  // its embedded engine answers. A server that does not answer is no missing
  // support: the program starts and tells it as a lost server. A name that no
  // engine can find: the kind of refusal tells whether the engine answered.
  const std::filesystem::path probe = std::filesystem::temp_directory_path() /
                                      ("z8-probe-" + std::to_string(::getpid())) / "no-such-archive.fdb";
  return FbEngineReachable(probe.string());
}

int EndDatabaseEngine(int status) {
  if (CreationsLeftRunning() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  FbShutdown();
  return status;
}

int RunZelmora8(const StartupOptions& options) {
  ClearTerminateRequest();
  programRunning = false;
  if (!options.programPath.isEmpty()) SetProgramPath(options.programPath);

  // First of all, and before the first database call: from here on the
  // system's request to end reaches the program alone.
  TerminationSignals terminationSignals;
  QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, [] { RequestTerminate(0); });

  RuntimeFolder runtime;
  if (options.lockFolder.isEmpty())
    runtime = ProgramRuntimeFolder();
  else
    runtime.path = options.lockFolder;
  SingleInstance instance(options.instanceKey.isEmpty() ? SingleInstance::DefaultKey() : options.instanceKey,
                          runtime.path);
  // A later start is met from the moment this copy holds the lock, all
  // through its start: it never hears "brought forward" from a copy that
  // brought nothing.
  instance.SetBringForward([&instance] { return BringForwardForALaterStart(&instance); });
  const bool firstCopy = !runtime.path.isEmpty() && instance.TakeOver();
  // Once the end is asked for, a later start finds this copy ending.
  QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &instance,
                   &SingleInstance::StopListening);

  // A write of the settings that cannot take their lock is said, from here
  // to the end of the run.
  SettingsWriteFaultsTold settingsWriteFaults;

  try {
    LoadLanguage();
    // Every box of the start, its first one included, bears the program's title.
    SetApplicationTitle(ResStr(Z8res::_Caption));
    // Without a folder of its own for its lock, a start cannot tell whether
    // the program runs already: it says why and ends.
    const QString lockFault = runtime.path.isEmpty()
                                  ? QStringLiteral("%1: %2").arg(runtime.refused,
                                                                 QString::fromLocal8Bit(std::strerror(runtime.error)))
                                  : instance.LockFault();
    if (!lockFault.isEmpty()) {
      ShowStartupError(FormStr(FormText::RuntimeFolderUnusable).arg(lockFault));
      return 1;
    }
    // Nor with something else than a lock file under its lock's name.
    if (instance.LockTakenBy() != PathKind::None) {
      ShowStartupError(
          FormStr(FormText::LockNameTaken).arg(instance.LockPath(), NameHoldsText(instance.LockTakenBy())));
      return 1;
    }
    // Another copy holds the lock: it is asked to come to the front, under
    // the splash where it takes longer than a moment, which says what the
    // start waits for.
    if (!firstCopy) {
      QSplashScreen splash;
      SetUpSplash(splash, FormStr(FormText::OtherCopyAsked));
      AskWhileTheInterfaceTurns([&instance] { instance.AskTheFirstCopy(); }, &splash);
      // The first copy came to the front: this start has done its work.
      if (instance.Found() == SingleInstance::FirstCopy::BroughtForward) return 0;
      if (TerminateRequested()) return TerminateExitCode();
    }
    // The engine keeps no archive apart on the folder that all its processes
    // share, where one killed at the wrong moment freezes the others.
    if (const QString fault = EngineLockFolderUnusableText(); !fault.isEmpty()) {
      ShowStartupError(fault);
      return 1;
    }
    const bool goOn =
        firstCopy || (instance.FirstCopyEnding() && WaitForThePreviousRun(instance, options.previousRunWait));
    if (!goOn) {
      if (!TerminateRequested() && instance.Woke()) SayWhatTheFirstCopyDoes(instance);
      // A copy that cannot be reached is a fault to mend, not a start done.
      if (TerminateRequested()) return TerminateExitCode();
      return instance.Woke() && !FirstCopyOutOfReach(instance.Found()) ? 0 : 1;
    }
    // The settings are written under a lock file beside them: with something
    // else at its name (a FIFO, a folder, a link) no write of the run could
    // take it, and what the user set would be lost, told only once the first
    // write fails. Said before the program runs, and it ends.
    const QString settingsLock = SettingsLockPath();
    if (const PathKind there = KindAt(settingsLock); NameHeldByOtherThanAFile(there)) {
      ShowStartupError(FormStr(FormText::SettingsLockNameTaken).arg(settingsLock, NameHoldsText(there)));
      return 1;
    }
    // Something else than a plain file of the user's at the settings' own
    // name is neither read nor waited on (a FIFO there held the start for
    // good), nor written over: the program goes on with its default
    // settings, and says so once, naming the file and what lies there.
    if (const std::optional<SettingsNameFault> fault = ProgramSettingsNameFault(); fault && !TerminateRequested()) {
      const QString text = SettingsNameFaultText(*fault);
      settingsWriteFaults.Said(text);
      ShowStartupWarning(text);
    }
    // The engine's lock folder is the shared one for want of its settings:
    // said, as a process that dies there may freeze this run.
    if (!TerminateRequested()) WarnIfEngineSettingsUnread();
    // A copy that later starts cannot reach is told, not left in silence:
    // those starts would wait for it to end and say that it has not.
    // What holds the channel's name is named as a later start names it: it
    // stays there for every later run until the user removes it.
    if (const QString fault = instance.ChannelFault(); !fault.isEmpty() && !TerminateRequested()) {
      ShowStartupWarning(instance.ChannelTakenBy() != PathKind::None
                             ? FormStr(FormText::ChannelNameTaken)
                                   .arg(instance.ChannelPath(), NameHoldsText(instance.ChannelTakenBy()))
                             : FormStr(FormText::ChannelNotOpen).arg(fault));
    }

    const bool supported = options.databaseSupported ? options.databaseSupported() : DatabaseSupportUsable();
    if (!supported) {
      QMessageBox box(QMessageBox::Critical, FormStr(FormText::NoDatabaseSupportCaption),
                      FormStr(FormText::NoDatabaseSupport), QMessageBox::Ok);
      box.exec();
      return 1;
    }

    QSplashScreen splash;
    SetUpSplash(splash, ResStr(Z8res::_LoadData));
    splash.show();
    QCoreApplication::processEvents();

    SetApplicationHelpFile(QDir(ProgramFolder()).filePath(QDir::fromNativeSeparators(ResStr(Z8res::_HelpFile))));

    TMainECGForm8 mainForm(options.deviceSources ? options.deviceSources() : DeviceSources::System());
    MainECGForm8 = &mainForm;
    RegisterProgramCursors();
    TSetupDlg setupDialog(&mainForm);
    SetupDlg = &setupDialog;
    RecordsPrecheckDialog precheckDialog(&mainForm);
    NewExamRoad road;
    mainForm.SetNeighbours(&setupDialog, nullptr, &road);

    AppDataModuleUi moduleUi(&setupDialog, [&splash] { splash.hide(); });
    int status = 0;
    {
      TZ8DataModule module(ProgramFolder().toStdString(), &moduleUi, UserDataFolder().toStdString());
      Z8DataModule = &module;
      if (options.whenModuleMade) options.whenModuleMade(module);
      module.SetPrecheckDialog(&precheckDialog);
      // A server that stopped answering leaves the archive commands on: the next one connects again.
      mainForm.SetArchiveConnectedProbe([&module] { return module.Connected() || module.ServerLost(); });
      mainForm.SetMedicalCenterProbe([&module] { return QString::fromStdString(module.medicalCenter.name); });

      // The system may end the program while it starts: what is left then is
      // only what the next start needs no less.
      bool connectArchive = true;
      if (!TerminateRequested()) connectArchive = CreateDefaultArchiveIfFirstStart(module, &splash);
      // The connection to a server may wait seconds on it: the splash says on which.
      {
        TRegIniView ini(MainKey());
        const FBSettings stored(ini, CurrentDbSection());
        if (!stored.Server.empty())
          splash.showMessage(
              FormStr(FormText::DbConnecting)
                  .arg(QString::fromStdString(z8::archive::ServerText(stored.Server, stored.Port))),
              Qt::AlignBottom | Qt::AlignHCenter, Qt::darkBlue);
      }
      if (connectArchive && !TerminateRequested()) module.DataModuleCreate();
      moduleUi.EndWaiting();
      // From here the interface shows its waits on the server (the start-up's
      // own connection above waits under the splash that names the server).
      ServerCallWait serverCalls;

      TElectrodesForm electrodesForm(&mainForm);
      ElectrodesForm = &electrodesForm;
      TProgressForm progressForm(&mainForm);
      ProgressForm = &progressForm;
      // The archive window lives for the whole run: the analysis screens
      // measure through it and the data module holds its grids through it.
      TArchiveECG8Form archiveForm(&mainForm, &module);
      ArchiveECG8Form = &archiveForm;
      module.SetEntryMeasurement(&archiveForm);
      moduleUi.SetArchiveWindow(&archiveForm);
      ArchiveWindowHooks hooks;
      hooks.analyse12 = [](QWidget* owner, Examination* exam, TSigScreen* surface) {
        return RunAnalysECG12Form(owner, exam, surface);
      };
      hooks.analyse1 = [](QWidget* owner, Examination* exam, int entry, TSigScreen* surface) {
        return RunAnalysECG1Form(owner, exam, entry, surface);
      };
      hooks.prognosis = [](QWidget* owner, Examination* exam, ExaminationEntry* entry12, ExaminationEntry* entry1) {
        RunPrognosisForm(owner, exam, entry12, entry1);
      };
      archiveForm.SetHooks(std::move(hooks));
      mainForm.SetNeighbours(&setupDialog, &archiveForm, &road);
      // A server lost under the window's first reading of the lists, right
      // after the connection: the start goes on without the archive, as when
      // the connection itself met the server lost, with the same question.
      if (const std::exception_ptr lost = archiveForm.ServerLostAtCreation(); lost && !TerminateRequested()) {
        try {
          std::rethrow_exception(lost);
        } catch (const std::exception& e) {
          moduleUi.TellServerLost(e);
        }
      }

      if (TerminateRequested()) {
        status = TerminateExitCode();
      } else {
        // A later start that finds this copy unable to come forward now is
        // told that it is busy, no longer that it starts.
        instance.Started();
        // The splash waits for the window it hands over to appear: a window
        // not yet shown keeps it waiting (a second) for nothing.
        mainForm.show();
        splash.finish(&mainForm);
        if (options.whenRunning)
          QTimer::singleShot(0, &mainForm, [&mainForm, &options] { options.whenRunning(mainForm); });
        // The splash's wait for the window turns the event loop: an end asked
        // for there is kept, not lost to the loop that begins anew.
        if (!TerminateRequested()) {
          programRunning = true;
          status = Z8Application::exec();
          programRunning = false;
        }
        if (TerminateRequested()) status = TerminateExitCode();
      }
      // The end has begun: a later start waits for it instead of asking this
      // copy, and a settings write that cannot take its lock holds no box.
      instance.StopListening();
      settingsWriteFaults.EndBegun();
      mainForm.SetNeighbours(&setupDialog, nullptr, &road);
      moduleUi.SetArchiveWindow(nullptr);
      module.SetEntryMeasurement(nullptr);
      ArchiveECG8Form = nullptr;
      ProgressForm = nullptr;
      ElectrodesForm = nullptr;
      mainForm.SetArchiveConnectedProbe({});
      mainForm.SetMedicalCenterProbe({});
      Z8DataModule = nullptr;
    }
    SetupDlg = nullptr;
    MainECGForm8 = nullptr;
    return status;
  } catch (const std::exception& e) {
    ShowStartupError(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowStartupError(QString());
  }
  // A start-up that failed is no normal end.
  return 1;
}
