/*
 * Turns a numeric text id into the wording shown to the user. FormStr asks ResStr first and, when
 * that yields an empty string, falls back through ProgramFormStr to a table of Russian texts
 * compiled in here. The table joins this file's own entries with those the window subsystems
 * supply as included fragments, so all of them share one id space. It is built once and only read
 * afterwards. Texts leave here as templates: placeholders such as %1 are still in them, and the
 * caller fills them.
 */
#include "app/formtexts.h"

#include <unordered_map>

#include "app/restext.h"
#include "resources/formtextids_recording.h"
#include "resources/formtextids_review.h"
#include "resources/formtextids_records.h"
#include "resources/formtextids_reports.h"
#include "resources/formtextids_exchange.h"
#include "resources/formtextids_analysis1.h"
#include "resources/formtextids_charts.h"
#include "resources/formtextids_conclusion.h"
#include "resources/formtextids_correctlabels.h"
#include "resources/formtextids_road.h"
#include "resources/formtextids_archivewindow.h"
#include "resources/formtextids_archivefilter.h"

namespace {

// Returns a reference to one table, and ProgramFormStr depends on that: it calls this twice and
// compares the iterator from one call with end() of the other, which is valid only while both come
// from the same map. The values are bare pointers to string literals, which live as long as the
// program, so nothing is copied or freed. A pointer to a temporary buffer must not be put here.
// The using directive lets the entries name the FormText ids without a prefix.
const std::unordered_map<int, const char*>& ProgramTexts() {
  using namespace FormText;
  // Built on the first call, so a lookup works even during another file's static initialization.
  // Each id may occur once across this list and the included fragments: a duplicate compiles, one
  // text is dropped, and which one is unspecified. The fragments are pasted inside the braces, so
  // they can hold only entries ending in a comma. Placeholders go by number, not position:
  // DbPasswordPrompt has %4 first, yet its fourth argument is the user name. The NameHolds texts
  // are inserted into other sentences, as in "%1 — %2, а не файл блокировки", hence the small
  // letter and no full stop.
  static const std::unordered_map<int, const char*> texts = {
      {NoDatabaseSupport, "Не установлена поддержка баз данных Firebird"},
      {NoDatabaseSupportCaption, "Ошибка! Дальнейшее выполнение программы невозможно!"},
      {HelpPageMissing, "Раздел справки не найден:\n%1"},
      {HelpViewerMissing,
       "Не удалось запустить программу для просмотра справки.\nОткройте страницу справки вручную:\n%1"},
      {StartupError, "Ошибка при запуске программы:\n%1"},
      {UnexpectedError, "Непредвиденная ошибка программы."},
      {PreviousRunEnding, "Завершается предыдущий запуск программы..."},
      {PreviousRunNotEnded,
       "Предыдущий запуск программы еще не завершился. Запустите программу снова через несколько секунд."},
      {OtherCopyStarting, "Программа уже запускается. Дождитесь ее окна."},
      {OtherCopyBusy,
       "Программа уже запущена и сейчас занята. Ее окно выйдет на передний план, как только она освободится."},
      {RuntimeFolderUnusable,
       "Программе негде хранить свою блокировку и канал на время работы:\n%1\nЭто должна быть папка "
       "пользователя, закрытая для других."},
      {ChannelNotOpen,
       "Программа не смогла открыть канал, через который повторный запуск выводит ее окно на передний план:\n%1\n"
       "Программа работает, но повторный запуск не найдет ее окна, пока она не будет закрыта."},
      {LockNameTaken,
       "Имя блокировки программы занято: %1 — %2, а не файл блокировки.\nБез блокировки программа не может "
       "узнать, не запущена ли она уже, и не запускается. Удалите %1 и запустите программу снова."},
      {SettingsLockNameTaken,
       "Имя блокировки настроек программы занято: %1 — %2, а не файл блокировки.\nБез этой блокировки программа "
       "не может сохранять свои настройки и не запускается. Удалите %1 и запустите программу снова."},
      {OtherCopyUnreachable,
       "Программа уже запущена, но ее окно нельзя вывести на передний план: имя ее канала занято: %1 — %2.\n"
       "Перейдите к окну запущенной программы. Чтобы повторный запуск снова находил ее окно, закройте программу "
       "и удалите %1."},
      {EngineLockFolderUnusable,
       "Программа не может хранить блокировки ядра базы данных в своей папке: %1 — %2.\nЭто должна быть папка "
       "пользователя, закрытая для других. Удалите %1 и запустите программу снова: программа создаст папку сама."},
      {NameHoldsFolder, "папка"},
      {NameHoldsFile, "файл"},
      {NameHoldsLink, "ссылка"},
      {NameHoldsFifo, "именованный канал (FIFO)"},
      {NameHoldsSocket, "сокет"},
      {NameHoldsDevice, "устройство"},
      {NameHoldsOthersFolder, "папка другого пользователя"},
      {NameHoldsOpenFolder, "папка, открытая для других пользователей"},
      {ArchiveKeptNotReplaced, "Архив %1 уже есть. Он оставлен как есть: новый пустой архив на его место не поставлен."},
      {ArchiveLinkTargetMissing,
       "Архив %1 — ссылка на файл %2, а этого файла сейчас нет: диск или папка, где он лежит, недоступны. "
       "Новый пустой архив на его место не поставлен, программа запускается без архива.\n"
       "Подключите диск с архивом и запустите программу снова или выберите архив в разделе «Настройка»."},
      {DlgWarning, "Предупреждение"},
      {DlgError, "Ошибка"},
      {DlgInformation, "Информация"},
      {DlgConfirmation, "Подтверждение"},
      {BtnYes, "&Да"},
      {BtnNo, "&Нет"},
      {BtnAbort, "&Прервать"},
      {BtnRetry, "&Повтор"},
      {BtnIgnore, "Пр&опустить"},
      {MenuControl, "&Управление"},
      {MenuControlHint, "Управление процессом ЭКГ-исследования"},
      {MenuHelp, "&Помощь"},
      {MenuHelpHint, "Получение информации о программе"},
      {ActNewPatient, "&Новый пациент"},
      {ActNewPatientHint,
       "Пациент не записан в архив|Пациент обследуется впервые. По завершении исследования "
       "результаты можно записать в архив. Клавиша Enter."},
      {ActArchive, "&Архив"},
      {ActArchiveHint,
       "Исследование архивных записей|Исследование архивных записей ЭКГ. Возможно "
       "дополнительное обследование пациентов из архива."},
      {ActService, "На&стройка"},
      {ActServiceHint, "Настройка режимов|Настройка режимов работы с программой"},
      {ActExit, "&Выход"},
      {ActExitHint, "Выход из программы|Завершение работы и выход в Windows. Клавиша Alt+F4 или Esc."},
      {ActAbout, "&О программе"},
      {ActAboutHint, "Получение короткой справки о системе \"Зелмора-7\""},
      {ActHint, "Подсказка"},
      {ActHintHint, "Вызов описания данного экрана. Клавиша F1."},
      {ActContent, "&Содержание"},
      {ActContentHint, "Вызов содержания подсказки"},
      {ProgressTitle, "Идет вычисление показателей..."},
      {Cancel, "Отмена"},
      {Ok, "OK"},
      {AboutCaption, "О программе"},
      {AboutProduct, "ЗЕЛМОРА-8"},
      {AboutVersion, "Версия 1.0"},
      {AboutPurpose,
       "Прогнозирование пароксизмов фибрилляции предсердий у пациентов сердечно-сосудистого "
       "профиля по данным цифровой ЭКГ"},
      {AboutFunctions,
       "Регистрация 10-секундного отрезка ЭКГ в 12 отведениях.\n"
       "Измерение амплитуд и длительностей зубцов P в 12 отведениях.\n"
       "Запись ЭКГ в одном отведении в течение 3-5-минут.\n"
       "Измерение последовательностей амплитуд и длительностей зубцов \n"
       "Р в одном отведении.\n"
       "Расчет ЭКГ-маркеров электрической нестабильности предсердий."},
      {DbCaption, "Настройка архива"},
      {DbLocal, "Локальный"},
      {DbServer, "Адрес сервера"},
      {DbPort, "Порт"},
      {DbFile, "Файл"},
      {DbFileFilter,
       "Файлы архивов Firebird (*.fdb)|*.fdb|Файлы архивов Interbase (*.gdb)|*.gdb|Все файлы (*.*)|*.*"},
      {DbFileDialogTitle, "Выберите файл архива"},
      {DbUserName, "Имя пользователя"},
      {DbPassword, "Пароль"},
      {DbPasswordPromptCaption, "Пароль к архиву"},
      {DbPasswordPrompt,
       "Введите пароль пользователя %4\nдля архива %3\nна сервере %1 (порт %2).\n\n"
       "Пароль не был сохранен: связка ключей рабочего стола не отвечает."},
      {DbConnecting, "Соединение с сервером архива %1..."},
      {DbWaitingForServer, "Ожидание ответа сервера архива %1..."},
      {DbCreateFailed, "Ошибка создания архива."},
      {DbCreateServerSilent, "Сервер архива %1 не отвечает: убедитесь, что сервер запущен и доступен по сети."},
      {DbCreateServerStuck,
       "Сервер архива %1 отвечает, но не создал архив за %2 мин: возможно, он перегружен. "
       "Попробуйте создать архив позже."},
      {StartServerLost,
       "Сервер архива %1 не отвечает. Программа запускается без архива; архив откроется, как только сервер "
       "ответит: нажмите «Повтор» сейчас или кнопку «Архив» позже. Настройки подключения к архиву — в разделе "
       "«Настройка»."},
      {SettingsServerLost,
       "Сервер архива %1 не отвечает: настройки открываются без страниц «Общие», «Доктор» и «Группы»; когда "
       "сервер заработает, нажмите «Повтор» или откройте настройки еще раз."},
      {SavedServerLost,
       "Обследование сохранено в архиве. После сохранения сервер архива %1 перестал отвечать, и списки архива "
       "не обновлены; когда сервер заработает, нажмите «Повтор» или откройте «Архив». Сохранять обследование "
       "еще раз не нужно."},
      {ArchiveOpensServerLost,
       "Сервер архива %1 не отвечает. Окно архива открывается и покажет списки, как только сервер ответит: "
       "«Повтор» подключается к архиву сейчас, «Отмена» открывает окно без списков, и программа подключится "
       "к архиву сама."},
      {ServerLostWindowReconnects,
       "Сервер архива %1 не отвечает: команда не выполнена или выполнена не до конца. Окно архива подключится "
       "к архиву само, как только сервер ответит, и это сообщение тогда закроется; списки покажут, что сделано, "
       "и команду можно будет повторить. «Повтор» подключается к архиву сейчас."},
      {ListsServerLost,
       "Сервер архива %1 не отвечает. Окно архива подключится к архиву само, как только сервер ответит, и это "
       "сообщение тогда закроется; список пациентов будет показан в выбранном порядке и с выбранным отбором. "
       "«Повтор» подключается к архиву сейчас."},
      {DbArchiveCreated, "Архив создан: %1.\nПрограмма продолжает работать с архивом %2."},
      {InfoCaption, "Информация об ЭКГ-архиве"},
      {InfoLastUpdate, "Дата последнего обновления"},
      {InfoPatients, "Количество пациентов"},
      {InfoExaminations, "Количество обследований"},
      {InfoSizeKb, "Объем архива (КБ)"},
      {InfoFreeKb, "Свободно на диске (КБ)"},
// The window subsystems' own texts.
#include "resources/formtexts_recording_ru.inc"
#include "resources/formtexts_review_ru.inc"
#include "resources/formtexts_records_ru.inc"
#include "resources/formtexts_reports_ru.inc"
#include "resources/formtexts_exchange_ru.inc"
#include "resources/formtexts_analysis1_ru.inc"
#include "resources/formtexts_charts_ru.inc"
#include "resources/formtexts_conclusion_ru.inc"
#include "resources/formtexts_correctlabels_ru.inc"
#include "resources/formtexts_road_ru.inc"
#include "resources/formtexts_archivewindow_ru.inc"
#include "resources/formtexts_archivefilter_ru.inc"
  };
  // Adjacent literals in an entry are joined with nothing between them, so a text split over lines
  // needs its space inside the quotes: RuntimeFolderUnusable keeps one after "папка" so that
  // "пользователя" does not run into it. Line breaks likewise come only from the \n written in the
  // text.
  return texts;
}

}  // namespace

// Looks in the compiled table alone, without asking ResStr. An id that is not there gives a null
// QString rather than an error, so a forgotten entry shows up as a blank label or message. The
// literals are decoded as UTF-8, which means this file and the included fragments must be saved
// and compiled in that encoding or the Cyrillic turns to garbage. Ampersands, vertical bars and
// placeholders are returned exactly as written.
QString ProgramFormStr(int id) {
  auto it = ProgramTexts().find(id);
  return it == ProgramTexts().end() ? QString() : QString::fromUtf8(it->second);
}

// The text from ResStr wins: where it has one for an id, the table's entry for the same id is not
// used, and editing that entry changes nothing on screen. An empty answer counts as no answer, so
// a text cannot be blanked out there while the table still has one. Example: for LockNameTaken
// with nothing from ResStr, the result still holds %1 twice and %2 once; a two-argument arg(path,
// kind) then fills both places of %1. If neither source knows the id, the result is empty, and arg
// on it has no placeholder to fill, so the caller's details are lost too.
QString FormStr(int id) {
  QString text = ResStr(id);
  return text.isEmpty() ? ProgramFormStr(id) : text;
}
