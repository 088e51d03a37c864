/*
 * Holds the compiled-in Russian texts and decides which module a text is read from. LoadStr asks
 * ResourceModuleHandle for the current module, takes the text from it as its own string and cuts
 * that string to the length cap; ResString::Text is a thin call to LoadStr. The handle is the
 * language module in the shared slot or, when the slot is empty, the program's own table, to which
 * kZ8resStrings contributes. One mutex guards the slot; it is held only while the pointer is
 * copied or swapped, never during a lookup or the release of a module.
 */
#include "resources/z8res.h"

#include <mutex>
#include <utility>

// The program's own texts (Russian, language 1049): the user texts in
// identifier order, then the fixed names.
extern const Z8StringEntry kZ8resStrings[];
// A const object at namespace scope is private to its source file by default; the extern
// declaration just above gives this array a linkable name for programstrings.cpp. Each row pairs
// an identifier, converted from its ResString, with a literal, so the array is a constant needing
// no run-time set-up. Rows may stand in any order, since StringTable looks texts up by identifier.
// If an identifier occurs twice, the first row is kept. ProgramStringTable also puts these rows
// ahead of the phrase and archive rows, so they win over an equal identifier there.
const Z8StringEntry kZ8resStrings[] = {
    {Z8res::_F50, "Ф50"},
    {Z8res::_F35, "Ф35"},
    {Z8res::_Fbr, "Фдх"},
    {Z8res::_P_s, "P"},
    {Z8res::_PQ_s, "PQ"},
    {Z8res::_QRS_s, "QRS"},
    {Z8res::_QT_s, "QT"},
    {Z8res::_RegisterLabelCaption, "Сведения о пациенте совпадают с имеющимися в архиве.\n\rМожно зарегистрировать данного пациента как нового\n\rили выбрать одного из ранее записанных."},
    {Z8res::_RegisterButton1Caption, "Новый"},
    {Z8res::_RegisterButton1Hint, "Зарегистрировать пациента как нового"},
    {Z8res::_RegisterButton2Caption, "Выбранный"},
    {Z8res::_RegisterButton2Hint, "Выбрать пациента, ранее записанного в архив"},
    {Z8res::_UpdateLabelCaption, "Сведения о пациенте совпадают с имеющимися в архиве.\n\rМожно обновить паспортную информацию о редактируемом пациенте\n\rили переместить данные его обследований к одному из ранее записанных."},
    {Z8res::_UpdateButton1Caption, "Обновить"},
    {Z8res::_UpdateButton1Hint, "Обновить информацию о текущем пациенте"},
    {Z8res::_UpdateButton2Caption, "Переместить"},
    {Z8res::_UpdateButton2Hint, "Переместить к пациенту, ранее записанному в архив"},
    {Z8res::_ErrDBUpdate, "Ошибка обновления архива"},
    {Z8res::_OkDBUpdate, "Архив успешно обновлен"},
    {Z8res::_BeatsPerMin, " уд/мин"},
    {Z8res::_MSeconds, " мc"},
    {Z8res::_MkVolts, " мкВ"},
    {Z8res::_MVolts, " мВ"},
    {Z8res::_Percent, " %"},
    {Z8res::_Total, " %.0n из %.0n (%.1f %%)"},
    {Z8res::_Page, "Страница "},
    {Z8res::_PageOfTot, "Страница %d из %d"},
    {Z8res::_ErrCompress, "Ошибка сжатия данных"},
    {Z8res::_ErrUnCompress, "Ошибка распаковки данных"},
    {Z8res::_Footer_7, "Процент паталогической TWA"},
    {Z8res::_Footer_8, "Амплитуда P в отв.II"},
    {Z8res::_Footer_9, "Дисперсия P"},
    {Z8res::_Footer_10, "Угол оси P"},
    {Z8res::_Footer_11, "Длительность PR"},
    {Z8res::_Footer_12, "Коэффициент вариации интервалов PR"},
    {Z8res::_Footer_13, "Индекс Пуанкаре"},
    {Z8res::_Yes, "да"},
    {Z8res::_No, "нет"},
    {Z8res::_ChartsCaption, " Графики результатов измерений ЭКГ в одном отведении:  пациент "},
    {Z8res::_LowScale, ";   УМЕНЬШЕН МАСШТАБ ЗАПИСИ !!!"},
    {Z8res::_ResOfAnalysis, "Результаты анализа"},
    {Z8res::_DoctorConclusion, "Заключение врача: "},
    {Z8res::_ECG_AandV, "%d мм/мВ; %1.4g мм/с"},
    {Z8res::_APSystDiast, "%d/%d мм рт.ст."},
    {Z8res::_MainIndexes, "Основные показатели:"},
    {Z8res::_Header_10, "Телефон 1"},
    {Z8res::_Header_11, "Телефон 2"},
    {Z8res::_Header_12, "Мобильный телефон"},
    {Z8res::_Header_13, "e-Mail"},
    {Z8res::_Header_14, "Текущее АД"},
    {Z8res::_Header_15, "Отведения"},
    {Z8res::_Header_16, "Врач"},
    {Z8res::_Header_17, "Группа"},
    {Z8res::_Header_18, "Диагноз"},
    {Z8res::_Header_19, "Комментарий"},
    {Z8res::_Footer_0, "ЧСС"},
    {Z8res::_Footer_1, "Длительность QT средняя "},
    {Z8res::_Footer_2, "Дисперсия QT норма"},
    {Z8res::_Footer_3, "Дисперсия QT средняя"},
    {Z8res::_Footer_5, "Начальная турбулентность TO"},
    {Z8res::_Footer_6, "Наклон турбулентности TS"},
    {Z8res::_APSystMoreDiast, "Систолическое давление должно быть больше диастолического"},
    {Z8res::_APDyastError, "Неверное значение диастолического АД"},
    {Z8res::_AcceptedAPDiast, "Допустимый диапазон диастолического давления: 20-200 мм рт.ст."},
    {Z8res::_APDiastLessSyst, "Диастолическое давление должно быть меньше систолического"},
    {Z8res::_NoAPDiast, "Поле диастолического давления должно иметь значение"},
    {Z8res::_NoAPSyst, "Поле систолического давления должно иметь значение"},
    {Z8res::_Header_0, "Дата обследования"},
    {Z8res::_Header_1, "Время обследования"},
    {Z8res::_Header_2, "Личный номер"},
    {Z8res::_Header_3, "Фамилия И.О."},
    {Z8res::_Header_4, "Дата рождения"},
    {Z8res::_Header_5, "Пол"},
    {Z8res::_Header_6, "Страна"},
    {Z8res::_Header_7, "Город"},
    {Z8res::_Header_8, "Адрес"},
    {Z8res::_Header_9, "Почтовый индекс"},
    {Z8res::_RemoteArc, "Удаленный архив"},
    {Z8res::_Male, "мужской"},
    {Z8res::_Female, "женский"},
    {Z8res::_APNotMeasured, "не измерено"},
    {Z8res::_Standard, "стандарт"},
    {Z8res::_Additional, "дополнит"},
    {Z8res::_Standard_1, "стандартные 12"},
    {Z8res::_Additional_1, "дополнительные"},
    {Z8res::_PatDataInput, "Заполнение карты пациента"},
    {Z8res::_Years1, " лет"},
    {Z8res::_Years2, " год"},
    {Z8res::_Years3, " года"},
    {Z8res::_AgeError, "Возраст %.*g %s не входит в допустимый диапазон 0-100 лет"},
    {Z8res::_AcceptedAge, "Допустимый возраст: 0-100 лет"},
    {Z8res::_APSystError, "Неверное значение систолического АД"},
    {Z8res::_AcceptedAPSyst, "Допустимый диапазон систолического давления: 60-300 мм рт.ст."},
    {Z8res::_FileExists, "Файл %s уже существует. Записать новый поверх старого ?"},
    {Z8res::_ArchiveExport, "Идет экспорт архива ..."},
    {Z8res::_ArchiveImport, "Идет импорт архива ..."},
    {Z8res::_ExportError, "Ошибка при экспорте данных из архива"},
    {Z8res::_ImportError, "Ошибка при импорте данных в архив"},
    {Z8res::_MarkPtsToRecalc, "Чтобы пересчитать записи о всех обследованиях выбранных пациентов,\n\rнеобходимо отметить пациентов клавишей Ctrl+мышь"},
    {Z8res::_MarkPtsToExport, "Чтобы экспортировать записи о всех обследованиях выбранных пациентов,\n\rнеобходимо отметить пациентов клавишей Ctrl+мышь"},
    {Z8res::_RecalcMarkedRecords, "Отмечено записей: %d. Пересчитать все отмеченные ?"},
    {Z8res::_ExportMarkedRecords, "Отмечено записей: %d. Экспортировать все отмеченные ?"},
    {Z8res::_ArchiveRecalc, "ИДЕТ ПЕРЕСЧЕТ АРХИВА ..."},
    {Z8res::_MarkExamsToDelete, "Чтобы удалить записи об обследованиях, их следует отметить клавишей Ctrl+мышь"},
    {Z8res::_DelMarkedExams, "Отмечено обследований: %d. Удалить все отмеченные ?"},
    {Z8res::_ECG, "ЭКГ"},
    {Z8res::_MarkExamsToRecalc, "Чтобы пересчитать записи об отдельных обследованиях, их следует отметить клавишей Ctrl+мышь"},
    {Z8res::_RecalcMarkedExams, "Отмечено обследований: %d. Пересчитать все отмеченные ?"},
    {Z8res::_LocalArc, "Локальный архив"},
    {Z8res::_From, " от "},
    {Z8res::_To_, " до "},
    {Z8res::_Birthdate, " г.р.;"},
    {Z8res::_NoArcConnect, "Программа не может установить соединение с архивом.\n\rПожалуйста, убедитесь, что установки соединения с архивом корректны."},
    {Z8res::_IncompatArcFormat, "Несовместимый формат выбранного архива"},
    {Z8res::_ArcSelection, "Выбор архива"},
    {Z8res::_ArcCreation, "Создание архива"},
    {Z8res::_ArcExists, "Архив %s уже существует. Выберите другое имя."},
    {Z8res::_NewArcCreation, "ИДЕТ СОЗДАНИЕ НОВОГО АРХИВА ..."},
    {Z8res::_ErrArcCreate, "Ошибка создания архива :"},
    {Z8res::_DeleteDoctor, "Удалить запись о докторе %s ?"},
    {Z8res::_InputDoctorName, "Введите имя доктора"},
    {Z8res::_InputMedGrName, "Введите название медицинской группы"},
    {Z8res::_DeleteMedGroup, "Удалить запись о медицинской группе %s ?"},
    {Z8res::_MarkPtsToDelete, "Чтобы удалить записи о пациентах, их следует отметить клавишей Ctrl+мышь"},
    {Z8res::_DelMarkedRecords, "Отмечено записей: %d. Удалить все отмеченные ?"},
    {Z8res::_IntMeasureErr, "Внутренняя ошибка измерительной программы"},
    {Z8res::_ArchiveNotSaved, "Имеются данные, не сохраненные в архиве. Сохранить ?"},
    {Z8res::_NoName, "Не указана фамилия обследуемого. Запись в архив невозможна"},
    {Z8res::_NoBirthdate, "Не указана дата рождения обследуемого. Запись в архив невозможна"},
    {Z8res::_ArchiveCaption, "Архив обследованных пациентов"},
    {Z8res::_PatientsList, "Список пациентов"},
    {Z8res::_Persons, " чел."},
    {Z8res::_ExaminationsList, "Список обследований"},
    {Z8res::_Marked, "Отмеч.: пац-тов %d, обслед-й %d"},
    {Z8res::_Selected, "Включены: "},
    {Z8res::_All, "Все"},
    {Z8res::_SexF, "Пол Ж;"},
    {Z8res::_SexM, "Пол М;"},
    {Z8res::_GenderF, "ж"},
    {Z8res::_GenderM, "м"},
    {Z8res::_Examined, "Обследовались"},
    {Z8res::_CannotWriteFile, "Невозможно записать %d отсчетов файла %s\n\rВыберите другой путь или измените длину выборки"},
    {Z8res::_RecordersAbsent, "Нет подключенных электрокардиографов"},
    {Z8res::_NoCalibration, "Отсутствует информация о калибровке электрокардиографа"},
    {Z8res::_BadCalibration, "Неполные или искаженные данные о калибровке электрокардиографа"},
    {Z8res::_ECGRecord, "ВТОРОЙ ЭТАП - ИССЛЕДОВАНИЕ ПРЕДСЕРДНЫХ ТАХИАРИТМИЙ\n\r\n\rпо одному отведению ЭКГ:\n\r\n\rотведение %s, длительность %d мин"},
    {Z8res::_XCaption, "X=%d мс"},
    {Z8res::_HRCaption, "(ЧСС=%d уд/мин)"},
    {Z8res::_HRIsNotDefined, "(ЧСС не определена)"},
    {Z8res::_YCaption, "Y=%d мкВ"},
    {Z8res::_NoMeasure, "Отказ от измерений : "},
    {Z8res::_NoSignal, "Нет сигнала"},
    {Z8res::_TooLittleComp, "Найдено мало типичных комплексов QRS"},
    {Z8res::_TooMuchComp, "Слишком много комплексов QRS"},
    {Z8res::_NoisySignal, "Сигнал зашумлен"},
    {Z8res::_LowSignal, "Низкоамплитудный сигнал"},
    {Z8res::_Space, " "},
    {Z8res::_Colon, ":"},
    {Z8res::_Comma, ","},
    {Z8res::_Dot, "."},
    {Z8res::_Slash, "/"},
    {Z8res::_DateFormat, "dd-mm-yyyy"},
    {Z8res::_EmptyDate, "  -  -    "},
    {Z8res::_NoExamDate, "Не указана дата обследования"},
    {Z8res::_TimeFormat, "hh:mm:ss"},
    {Z8res::_W, "W"},
    {Z8res::_ECGProcessing, "ИДЕТ ОБРАБОТКА ЭЛЕКТРОКАРДИОГРАММЫ..."},
    {Z8res::_CannotOpenFile, "Невозможно открыть файл "},
    {Z8res::_ReadECG, "Чтение сигналов с диска"},
    {Z8res::_WriteECG, "Запись сигналов на диск"},
    {Z8res::_CannotReadECG, "Невозможно прочитать %d отсчетов файла %s"},
    {Z8res::_CannotCreateFile, "Невозможно создать файл %s\n\rВыберите другой путь"},
    {Z8res::_DJT_norma, "не более 55 мс"},
    {Z8res::_TWA_norma, "не более 50%"},
    {Z8res::_fQRS_norma, "остутствие фрагментации"},
    {Z8res::_AlphaQRS_T_norma, "не более 105°"},
    {Z8res::_Norma, "Норма: "},
    {Z8res::_HR_Norma, "60-90 уд/мин"},
    {Z8res::_ACDC_Norma, "не менее 4,5 мс"},
    {Z8res::_Poincare_Norma, "Нормальная хаотичность ритма: 0.3-0.6"},
    {Z8res::_Var_PR_Norma, "меньше 12%"},
    {Z8res::_Poincare, "Индекс Пуанкаре=%.2f - "},
    {Z8res::_Plus, "\n\r\n\r+1 балл"},
    {Z8res::_Zero, "\n\r\n\r0 баллов"},
    {Z8res::_Markers, "Маркеры электрической нестабильности миокарда"},
    {Z8res::_ConnectionOK, "Соединение установлено успешно"},
    {Z8res::_ConnectionError, "Ошибка при попытке установить соединение:\n\r"},
    {Z8res::_Defis, " - "},
    {Z8res::_AnalysisECG7_1, "  Анализ альтернации T, турбулентности ритма, ускорения/торможения ритма:  пациент "},
    {Z8res::_AnalysisECG8_1, "  Анализ интервалов PR и меры хаоса предсердного ритма:  пациент "},
    {Z8res::_Z7_12, "Исследование желудочковых тахиаритмий"},
    {Z8res::_Z8_12, "Исследование предсердных тахиаритмий"},
    {Z8res::_TWA, "Исследование альтернации T, турбулентности ритма, ускорения/торможения ритма"},
    {Z8res::_PR, "Исследование интервалов PR и меры хаоса предсердного ритма"},
    {Z8res::_IsNotDefined, "н/о"},
    {Z8res::_NoHRT, "Подходящих участков ЭКГ для анализа ТСР нет"},
    {Z8res::_TOnset, "TO = %.1f %%"},
    {Z8res::_TO_norma, "(норма: TO<0)"},
    {Z8res::_TO_norma1, "меньше 0%"},
    {Z8res::_TSlope, "TS = %.1f мс/RR"},
    {Z8res::_TS_norma, "(норма: TS>%.1f)"},
    {Z8res::_TS_norma1, "больше %.1f мс/RR"},
    {Z8res::_DQT_corrected, "Дисперсия QT корригированная"},
    {Z8res::_DQT_norma, "не более 70 мс"},
    {Z8res::_HelpFile, "Help\\Zelmora8.chm"},
    {Z8res::_NoMedCenter, "Введите наименование медицинского учреждения"},
    {Z8res::_PutElectrodes, "ПЕРВЫЙ ЭТАП - ИССЛЕДОВАНИЕ ПРЕДСЕРДНЫХ ТАХИАРИТМИЙ\n\r\n\rпо синхронно регистрируемым 12 отведениям ЭКГ\n\r\n\rНаложите электроды. Подготовьте обследуемого к записи ЭКГ в 12 стандартных отведениях."},
    {Z8res::_NoPrognosis, "Прогноз не может быть сформирован:\n\rнеполные результаты исследований"},
    {Z8res::_SelectLead, "Выберите отведение с наиболее информативным положительным зубцом P"},
    {Z8res::_NoConnection, "Нет связи с электрокардиографом"},
    {Z8res::_RecorderError, "Ошибка подключения устройства"},
    {Z8res::_NoRecorders, "Отключены все электрокардиографы"},
    {Z8res::_Caption, "ЗЕЛМОРА-8"},
    {Z8res::_CentreFooter, "Электрокардиографическая система «Зелмора-8»"},
    {Z8res::_CardiorecorderDisconnected, "Электрокардиограф отключен от компьютера"},
    {Z8res::_CardiorecorderConnected, "Подключен новый электрокардиограф"},
    {Z8res::_InputECG, "  Ввод электрокардиограммы:  пациент "},
    {Z8res::_RecordECG, "  Запись электрокардиограммы:  пациент "},
    {Z8res::_AnalysisECG7_12, "  Анализ желудочковых тахиаритмий:  пациент "},
    {Z8res::_AnalysisECG8_12, "  Анализ предсердных тахиаритмий:  пациент "},
    {Z8res::_LocalPort, "127.0.0.1"},
    {Z8res::_Background, "BACKGROUND"},
    {Z8res::_LoadData, "Загрузка архива. Подождите, пожалуйста..."},
#define Z8RES_TABLE_ENTRY(id, name, text) {id, Z8res::name},
    Z8RES_FIXED_NAMES(Z8RES_TABLE_ENTRY)
#undef Z8RES_TABLE_ENTRY
};
// Needed for the same linkage reason as the array: without this declaration the constant would
// stay private to this source file and programstrings.cpp could not link against it.
extern const std::size_t kZ8resStringCount;
// The array has no terminating row, so readers depend on this count. It follows the initialiser by
// itself, including the rows the fixed-name macro adds.
const std::size_t kZ8resStringCount = sizeof(kZ8resStrings) / sizeof(kZ8resStrings[0]);
// Stops the build when a row is added or dropped without changing kRecordCount to match, or the
// other way round. It compares the number of rows only: 277 distinct identifiers plus one repeated
// would still make 278, so distinct identifiers remain up to whoever edits the table.
static_assert(sizeof(kZ8resStrings) / sizeof(kZ8resStrings[0]) == Z8res::kRecordCount);

namespace {

// Windows loaded a string into a buffer of 1024 characters; texts keep that cap.
constexpr std::size_t kMaxTextChars = 1023;

// Guards ModuleSlot. The mutex is not recursive, so code holding it must not call LoadStr,
// ResourceModuleHandle or SetCurrentResourceModule, each of which locks it again.
std::mutex& ModuleMutex() {
  // A local static is created on the first call, and the language makes that creation thread-safe.
  // The lock is therefore usable even from initialisers of globals in other source files, whatever
  // order those run in.
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the one shared pointer that holds the loaded language module. Take the
// lock of ModuleMutex before calling it and keep the lock while using the reference; to use the
// module after unlocking, copy the pointer.
std::shared_ptr<const StringModule>& ModuleSlot() {
  // Starts out null, which means that no language module is loaded and texts come from the
  // program's own table.
  static std::shared_ptr<const StringModule> module;
  return module;
}

// Cuts a UTF-8 text after `maxChars` characters.
void TruncateChars(std::string& text, std::size_t maxChars) {
  // Counts the characters that have started before the current byte, so it is also the zero-based
  // index of the next character to start.
  std::size_t chars = 0;
  // The loop walks bytes, as std::string knows nothing of characters. Cutting simply at byte
  // maxChars would shorten Russian text to about half the cap, as each Cyrillic letter takes two
  // bytes, and could split a letter in the middle.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In UTF-8 the second and later bytes of a character have 10 as their top two bits; the mask
    // 0xC0 isolates those bits. Skipping such bytes counts a character once, at its first byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // The comparison uses the count before the increment, so it is true at the first byte of
    // character number maxChars + 1. With maxChars 2 and "Пол", which takes six bytes, the letters
    // start at bytes 0, 2 and 4; at byte 4 the count is 2 and the text is cut to four bytes, "По".
    // A text of exactly maxChars characters never reaches this and stays whole.
    if (chars++ == maxChars) {
      // Byte i begins the first surplus character, so the bytes kept end on a character boundary
      // and remain valid UTF-8 if the input was.
      text.resize(i);
      return;
    }
  }
}

}  // namespace

// Gives callers a shared pointer rather than a plain reference, so that a language module replaced
// by another thread stays alive until the caller drops its handle. The choice is made for the
// module as a whole, not per identifier. The fallback handle points at the program's table but
// owns nothing: it is non-null, and dropping it frees nothing.
std::shared_ptr<const StringModule> ResourceModuleHandle() {
  {
    // The inner block ends the lock before the fallback below, so building the program's table on
    // first use does not hold up other threads at this mutex.
    std::lock_guard lock(ModuleMutex());
    // The test and the copy happen under one lock, so the slot cannot be emptied between them. The
    // returned copy is made before the lock is released, and from then on it keeps the module
    // alive by itself.
    if (ModuleSlot()) return ModuleSlot();
  }
  // The program's own table lives as long as the process: no owner to share.
  return std::shared_ptr<const StringModule>(std::shared_ptr<const StringModule>(), &ProgramStringTable());
}

// The new module is visible to the next call of ResourceModuleHandle on whatever thread. A lookup
// already running keeps its own handle and finishes with the old module. Strings returned earlier
// by LoadStr do not change, so a text that should follow the new language has to be read again.
void SetCurrentResourceModule(std::shared_ptr<const StringModule> module) {
  // Declared before the inner block so that it outlives the lock. Moved inside, after the guard,
  // it would be destroyed first, and the old module's clean-up would run with the mutex held; any
  // text read during that clean-up would then deadlock.
  std::shared_ptr<const StringModule> previous;
  {
    std::lock_guard lock(ModuleMutex());
    // Takes the old pointer out and puts the new one in as one step under the lock, so a reader
    // sees either the old module or the new one. With a null module the slot becomes empty, which
    // brings back the fallback in ResourceModuleHandle.
    previous = std::exchange(ModuleSlot(), std::move(module));
  }
  // `previous` is released here, outside the lock: a language module unloads itself.
}

// Reads the text afresh on each call, with no cache, which is why a change of language needs no
// invalidation here. If the current module has no text for the identifier, the program's own table
// is not tried as a second source.
std::string LoadStr(int id) {
  // The temporary handle lives to the end of this statement, so the module cannot be unloaded
  // while Text runs. The result is a separate string and stays valid after the handle is gone.
  std::string text = ResourceModuleHandle()->Text(id);
  // Applies to language modules and the program's own table alike, so callers meet the same limit
  // in either case. Placeholders are still unfilled here, so the cap counts the stored text and
  // not the formatted result; a line break counts as two characters.
  TruncateChars(text, kMaxTextChars);
  return text;
}

// Passes the record's own identifier on, so the record and a direct LoadStr call with that number
// give the same text, cap included.
std::string Z8res::ResString::Text() const { return LoadStr(id); }
