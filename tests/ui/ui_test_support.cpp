#include "tests/ui/ui_test_support.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "capture/filter_switches.h"
#include "diag/logs.h"
#include "diag/message_box.h"

namespace talvik::test {

ScriptedMessageBoxes::ScriptedMessageBoxes() {
  SetMessageBoxPresenter([this](int type, const std::string& caption, const std::string& text) {
    boxes_.push_back({type, caption, text});
    if (!answers_.empty()) {
      const int answer = answers_.front();
      answers_.pop_front();
      return answer;
    }
    const int buttons = type & kMbButtonMask;
    return buttons == kMbYesNo || buttons == kMbYesNoCancel ? kIdNo : kIdOk;
  });
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() { SetMessageBoxPresenter({}); }

QStringList ScriptedMessageBoxes::texts() const {
  QStringList result;
  for (const Box& box : boxes_) result << QString::fromStdString(box.text);
  return result;
}

UiTestEnvironment::UiTestEnvironment() : dir_(std::make_unique<TempDir>(true)) {
  GlobalCaptureSettings() = CaptureSettings{};
  ResetLogPathsForTesting();
}

UiTestEnvironment::~UiTestEnvironment() {
  GlobalCaptureSettings() = CaptureSettings{};
  dir_.reset();
  ResetLogPathsForTesting();
}

namespace {

template <typename Visit>
void ForEachField(const CaptureSettings& a, const CaptureSettings& b, Visit visit) {
  visit("setting_packets_before_flush", a.setting_packets_before_flush == b.setting_packets_before_flush);
  visit("DeviceName", a.DeviceName == b.DeviceName);
  visit("enable_filter_bacnetip", a.enable_filter_bacnetip == b.enable_filter_bacnetip);
  visit("enable_filter_bacnetip_ip_address", a.enable_filter_bacnetip_ip_address == b.enable_filter_bacnetip_ip_address);
  visit("filter_bacnetip_ip_address", a.filter_bacnetip_ip_address == b.filter_bacnetip_ip_address);
  visit("enable_filter_bacnetip_port", a.enable_filter_bacnetip_port == b.enable_filter_bacnetip_port);
  visit("filter_bacnetip_port", a.filter_bacnetip_port == b.filter_bacnetip_port);
  visit("enable_filter_npdu_network", a.enable_filter_npdu_network == b.enable_filter_npdu_network);
  visit("filter_npdu_network", a.filter_npdu_network == b.filter_npdu_network);
  visit("enable_filter_npdu_mac", a.enable_filter_npdu_mac == b.enable_filter_npdu_mac);
  visit("filter_npdu_mac", a.filter_npdu_mac == b.filter_npdu_mac);
  for (const FilterSwitchGroup* group :
       {&kApduTypeSwitches, &kConfirmedServiceSwitches, &kUnconfirmedServiceSwitches, &kObjectTypeSwitches}) {
    visit(group->enable_name, a.*group->enable == b.*group->enable);
    for (const FilterSwitch& entry : group->switches) visit(entry.field_name, a.*entry.field == b.*entry.field);
  }
  visit("enable_filter_apdu_object_instance", a.enable_filter_apdu_object_instance == b.enable_filter_apdu_object_instance);
  visit("filter_apdu_object_instance", a.filter_apdu_object_instance == b.filter_apdu_object_instance);
}

}  // namespace

bool SameSettings(const CaptureSettings& a, const CaptureSettings& b) { return DifferentFields(a, b).isEmpty(); }

QStringList DifferentFields(const CaptureSettings& a, const CaptureSettings& b) {
  QStringList names;
  ForEachField(a, b, [&](const char* name, bool same) {
    if (!same) names << QString::fromLatin1(name);
  });
  return names;
}

void WhenModalOpens(std::function<void(QWidget* dialog)> action) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    action(modal);
  });
  poll->start();
}

}  // namespace talvik::test
