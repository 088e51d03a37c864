#pragma once
// Context help: F1 in a window opens the help page of the control that has the
// focus, or of the nearest window around it that names one. Controls and
// windows name their page with the dynamic property "helpContext" (a six-digit
// context number). Screens that use F1-free mouse work switch it off meanwhile.

#include <QObject>
#include <functional>

class QWidget;

class TWhatsThis : public QObject {
  Q_OBJECT
 public:
  using Router = std::function<void(int context)>;
  explicit TWhatsThis(Router router, QObject* parent = nullptr);

  void SetActive(bool active) { active_ = active; }
  bool Active() const { return active_; }

  // The help context of `widget`: its own, else its nearest parent's; 0 when none.
  static int HelpContextOf(const QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Router router_;
  bool active_ = true;
};
