// An IPv4 address box of four octet fields (0 to 255). An empty field counts
// as 0. Typing "." or a third digit moves on to the next field.
#pragma once

#include <array>
#include <cstdint>

#include <QWidget>

class QLineEdit;

namespace talvik {

class IpAddressEdit : public QWidget {
  Q_OBJECT

 public:
  explicit IpAddressEdit(QWidget* parent = nullptr);

  // Octets in dotted order, the leftmost first.
  void SetAddress(const std::array<std::uint8_t, 4>& octets);
  std::array<std::uint8_t, 4> Address() const;
  QLineEdit* field(int index) const { return fields_[static_cast<std::size_t>(index)]; }

 signals:
  // The user changed one of the four fields.
  void fieldChanged(int index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int IndexOf(QObject* object) const;

  std::array<QLineEdit*, 4> fields_{};
};

}  // namespace talvik
