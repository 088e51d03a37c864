/*
 * Turns resource strings and values into the text that windows and pages show. ResStr fetches a
 * table entry, and FormatRes walks such a text once, left to right, filling placeholders from a
 * list of typed values. Language and number style come from the program's current settings, not
 * from state kept here.
 */
#include "app/restext.h"

#include <QLocale>
#include <vector>

#include "app/application.h"
#include "archive/calcfields.h"
#include "model/numbertext.h"
#include "resources/z8res.h"

QString ResStr(int id) {
  QString text = QString::fromStdString(LoadStr(id));
  text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
  return text;
}

QLocale InterfaceLocale() {
  switch (LanguageIdentifier()) {
    case 1049: return QLocale(QLocale::Russian, QLocale::Russia);
    case 1033: return QLocale(QLocale::English, QLocale::UnitedStates);
    default: return QLocale::system();
  }
}

QString MicrovoltsText(int microvolts) { return QString::number(microvolts) + ResStr(Z8res::_MkVolts); }

QString DateText(double dayNumber) { return QString::fromStdString(z8::calc::DateText(dayNumber)); }

QString FormatRes(const QString& format, std::initializer_list<ResArg> args) {
  std::vector<ResArg> values(args);
  std::size_t next = 0;
  QString out;
  out.reserve(format.size() + 16);
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    // A percent sign that ends the format is copied, which also keeps the reads at i + 1 in range.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[.N]conversion
    qsizetype j = i + 1;
    // In "%.2f" the digit scan leaves precision 2 and j on the f; in "%.f" j stays on the dot,
    // which matches no conversion, so the text is kept.
    int precision = -1;
    if (format[j] == '.') {
      qsizetype k = j + 1;
      int p = 0;
      while (k < format.size() && format[k].unicode() >= '0' && format[k].unicode() <= '9')
        p = p * 10 + (format[k++].unicode() - '0');
      if (k > j + 1) {
        precision = p;
        j = k;
      }
    }
    if (j >= format.size()) {
      out += format.mid(i);
      break;
    }
    const QChar conversion = format[j];
    // The value is only looked at here; next moves on once a placeholder is filled. With "%s %d"
    // and the single value 5, the result is "%s 5".
    const ResArg* value = next < values.size() ? &values[next] : nullptr;
    QString piece;
    bool done = false;
    if (value) {
      if (conversion == 'd' && precision < 0 && std::holds_alternative<long long>(*value)) {
        piece = QString::number(std::get<long long>(*value));
        done = true;
      } else if (conversion == 's' && precision < 0 && std::holds_alternative<QString>(*value)) {
        piece = std::get<QString>(*value);
        done = true;
      } else if ((conversion == 'f' || conversion == 'n') && !std::holds_alternative<QString>(*value)) {
        double number = std::holds_alternative<double>(*value) ? std::get<double>(*value)
                                                               : double(std::get<long long>(*value));
        int decimals = precision < 0 ? 6 : precision;
        // Both use the user's decimal separator; only %n groups thousands (it
        // writes counts). %f rounds as the lists, pages and conclusions do.
        QLocale locale;
        if (conversion == 'n') {
          // The default locale may omit group separators, so this copy has that option cleared.
          locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
          piece = locale.toString(number, 'f', decimals);
        } else {
          piece = QString::fromStdString(z8::FixedText(number, decimals, locale.decimalPoint().toStdString()));
        }
        done = true;
      }
    }
    if (done) {
      out += piece;
      ++next;
      // The loop's increment then steps past the conversion letter. Inserted text is not scanned
      // again, so a percent sign inside a value stays literal.
      i = j;
    } else {
      out += c;
    }
  }
  return out;
}
