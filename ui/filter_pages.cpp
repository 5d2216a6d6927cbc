/*
 * Builds the filter editor's pages from Qt widgets and moves values between each page's controls
 * and its working copy of the capture settings. DataExchange(false) shows the working copy.
 * DataExchange(true) reads the controls back, and when an edit holds text that cannot be read or
 * is out of range it shows a message, puts the focus back and returns false. CopyOut then copies
 * only the page's own fields to the target. The four switch pages are one class driven by
 * SwitchPageLayout tables, which pair each page's seed order of member pointers with its switch
 * group, and each page's enable boxes gate their fields through UpdateEnableState, wired to the
 * boxes' clicked signals.
 */
#include "ui/filter_pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "filtering/device_filter.h"
#include "diag/message_box.h"
#include "ui/edit_number.h"
#include "ui/ip_address_edit.h"

namespace talvik {
namespace {

// The object name is the name of the settings field the box edits, so findChild can reach a box by
// that field's name.
QCheckBox* NewCheckBox(const char* caption, const char* field_name, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromLatin1(caption), parent);
  box->setObjectName(QString::fromLatin1(field_name));
  return box;
}

QLineEdit* NewEdit(const char* field_name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(field_name));
  // Capped at the width of thirteen zeros, room for any 32-bit number with its sign.
  edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000000000000")));
  return edit;
}

// "label  [edit]" on one row.
QHBoxLayout* LabelledRow(const char* label, QWidget* field, QWidget* parent) {
  auto* row = new QHBoxLayout;
  auto* text = new QLabel(QString::fromLatin1(label), parent);
  // The buddy links the label to its field, and the stretch keeps the pair at the left.
  text->setBuddy(field);
  row->addWidget(text);
  row->addWidget(field);
  row->addStretch(1);
  return row;
}

QVBoxLayout* PageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  // Pages of different heights keep their controls at the top instead of spreading them out.
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

}  // namespace

// --- FilterPage -----------------------------------------------------------

FilterPage::FilterPage(QString title, const CaptureSettings& settings)
    : PropertyPage(std::move(title)), working_(settings) {}

void FilterPage::ExchangeCheck(bool store, QCheckBox* box, Switch& value) {
  if (store) {
    value = box->isChecked() ? 1 : 0;
    return;
  }
  // A show rewrites the working copy too: a switch of 7 becomes 0 here and reaches the settings as
  // 0 on OK, while 2 stays 2 until a store turns it into 1.
  if (value < 0 || value > 2) value = 0;
  // 2 is a leftover "on" from a hand-edited file: a two-state box shows it checked.
  box->setChecked(value != 0);
}

// Always returns false, so a DataExchange can fail with return Refuse(...); selecting the text
// lets the user type straight over the bad entry.
bool FilterPage::Refuse(QLineEdit* edit, const char* text) {
  PresentMessageBox(kMbOk | kMbIconExclamation, text);
  edit->setFocus();
  edit->selectAll();
  return false;
}

bool FilterPage::ExchangeInteger(bool store, QLineEdit* edit, std::int32_t& value) {
  if (!store) {
    edit->setText(QString::number(value));
    return true;
  }
  // On a failed read the field keeps its old value; "12abc" is read as 12, and "4294967296" wraps
  // to 0.
  const std::optional<std::int32_t> read = ReadEditInteger(edit->text().toStdString());
  if (!read) return Refuse(edit, "Enter an integer.");
  value = *read;
  return true;
}

bool FilterPage::ExchangeUnsigned(bool store, QLineEdit* edit, std::int32_t& value) {
  if (!store) {
    // The field holds the bits of an unsigned value: a stored -1 shows as 4294967295, and typing
    // 4294967295 or "-1" stores -1 again.
    edit->setText(QString::number(static_cast<std::uint32_t>(value)));
    return true;
  }
  const std::optional<std::uint32_t> read = ReadEditUnsigned(edit->text().toStdString());
  if (!read) return Refuse(edit, "Enter a positive integer.");
  value = static_cast<std::int32_t>(*read);
  return true;
}

// --- Pages without controls -----------------------------------------------

CFilter_APDU::CFilter_APDU(const CaptureSettings& settings) : FilterPage(QStringLiteral("APDU"), settings) {}

CFilter_APDU_Service1::CFilter_APDU_Service1(const CaptureSettings& settings)
    : FilterPage(QStringLiteral("APDU::Service Choice"), settings) {}

// --- Page 1: BACnet IP ----------------------------------------------------

CFilter_BACnetIP::CFilter_BACnetIP(const CaptureSettings& settings)
    : FilterPage(QStringLiteral("BACnet IP"), settings) {
  auto* layout = PageLayout(this);
  include_ = NewCheckBox("Include BACnet IP packets", "enable_filter_bacnetip", this);
  layout->addWidget(include_);

  auto* ip_group = new QGroupBox(QStringLiteral("IP Address"), this);
  auto* ip_layout = new QVBoxLayout(ip_group);
  ip_enable_ = NewCheckBox("Enable filter by IP address", "enable_filter_bacnetip_ip_address", ip_group);
  ip_address_ = new IpAddressEdit(ip_group);
  ip_address_->setObjectName(QStringLiteral("filter_bacnetip_ip_address"));
  ip_layout->addWidget(ip_enable_);
  ip_layout->addLayout(LabelledRow("IP Address", ip_address_, ip_group));
  layout->addWidget(ip_group);

  auto* port_group = new QGroupBox(QStringLiteral("Port"), this);
  auto* port_layout = new QVBoxLayout(port_group);
  port_enable_ = NewCheckBox("Enable filter by port", "enable_filter_bacnetip_port", port_group);
  port_ = NewEdit("filter_bacnetip_port", port_group);
  port_layout->addWidget(port_enable_);
  port_layout->addLayout(LabelledRow("Port", port_, port_group));
  layout->addWidget(port_group);

  // Each of the three boxes recomputes every enabled state, since the include box also gates the
  // other two boxes.
  for (QCheckBox* box : {include_, ip_enable_, port_enable_}) {
    connect(box, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
  }
  // Address changes reach the working copy at once through OnFieldChanged, not at the next store.
  connect(ip_address_, &IpAddressEdit::fieldChanged, this, [this] { OnFieldChanged(); });
}

// The port is read first: when it is refused, none of the three boxes is stored either, and the
// port keeps its previous value.
bool CFilter_BACnetIP::DataExchange(bool store) {
  // The address takes no part here: the address control reports its own changes.
  if (!ExchangeInteger(store, port_, working_.filter_bacnetip_port)) return false;
  ExchangeCheck(store, include_, working_.enable_filter_bacnetip);
  ExchangeCheck(store, ip_enable_, working_.enable_filter_bacnetip_ip_address);
  ExchangeCheck(store, port_enable_, working_.enable_filter_bacnetip_port);
  return true;
}

void CFilter_BACnetIP::OnInitDialog() {
  FilterPage::OnInitDialog();
  ip_address_->SetAddress(working_.filter_bacnetip_ip_address);
  DataExchange(false);
  // This page's DataExchange does not touch the enabled states, so they are set here once the
  // boxes show their values; later changes come from the clicked signals.
  UpdateEnableState();
}

void CFilter_BACnetIP::UpdateEnableState() {
  // The two filter boxes follow the include box; the address and the port
  // follow only their own boxes.
  const bool include = include_->isChecked();
  ip_enable_->setEnabled(include);
  port_enable_->setEnabled(include);
  ip_address_->setEnabled(ip_enable_->isChecked());
  port_->setEnabled(port_enable_->isChecked());
}

// The whole address is copied again on each field change, so after any change the working copy
// holds the control's full address.
void CFilter_BACnetIP::OnFieldChanged() { working_.filter_bacnetip_ip_address = ip_address_->Address(); }

// Copies exactly the five BACnet/IP fields; everything else in the target is left as it was.
void CFilter_BACnetIP::CopyOut(CaptureSettings& target) const {
  target.enable_filter_bacnetip = working_.enable_filter_bacnetip;
  target.enable_filter_bacnetip_ip_address = working_.enable_filter_bacnetip_ip_address;
  target.filter_bacnetip_ip_address = working_.filter_bacnetip_ip_address;
  target.enable_filter_bacnetip_port = working_.enable_filter_bacnetip_port;
  target.filter_bacnetip_port = working_.filter_bacnetip_port;
}

// --- Page 2: NPDU ---------------------------------------------------------

CFilter_NPDU::CFilter_NPDU(const CaptureSettings& settings) : FilterPage(QStringLiteral("NPDU"), settings) {
  auto* layout = PageLayout(this);

  auto* network_group = new QGroupBox(QStringLiteral("Network ID:"), this);
  auto* network_layout = new QVBoxLayout(network_group);
  network_enable_ = NewCheckBox("Enable filter by network", "enable_filter_npdu_network", network_group);
  network_ = NewEdit("filter_npdu_network", network_group);
  network_layout->addWidget(network_enable_);
  network_layout->addLayout(LabelledRow("Nework ID", network_, network_group));
  layout->addWidget(network_group);

  auto* mac_group = new QGroupBox(QStringLiteral("Device MAC"), this);
  auto* mac_layout = new QVBoxLayout(mac_group);
  mac_enable_ = NewCheckBox("Enable filter by MAC", "enable_filter_npdu_mac", mac_group);
  mac_ = NewEdit("filter_npdu_mac", mac_group);
  mac_layout->addWidget(mac_enable_);
  mac_layout->addLayout(LabelledRow("Device MAC", mac_, mac_group));
  layout->addWidget(mac_group);

  // Only the two enable boxes need wiring; the edits are enabled or disabled by them alone.
  for (QCheckBox* box : {network_enable_, mac_enable_}) {
    connect(box, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
  }
}

// On store the steps run in page order: if the network number or its range is refused, the network
// box has already been stored but the MAC number and box have not.
bool CFilter_NPDU::DataExchange(bool store) {
  ExchangeCheck(store, network_enable_, working_.enable_filter_npdu_network);
  if (!ExchangeUnsigned(store, network_, working_.filter_npdu_network)) return false;
  // A network number is one octet; an out-of-range value from the settings
  // file is shown as it is and refused only when the user moves on.
  if (store && static_cast<std::uint32_t>(working_.filter_npdu_network) > 255u) {
    // The uint32 cast makes a typed "-1", held as -1, count as 4294967295, so it is refused like
    // 256; the out-of-range value is already in the working copy when the store fails.
    return Refuse(network_, "Enter an integer between 0 and 255.");
  }
  // The MAC number gets no range test beyond being readable as "%u".
  if (!ExchangeUnsigned(store, mac_, working_.filter_npdu_mac)) return false;
  ExchangeCheck(store, mac_enable_, working_.enable_filter_npdu_mac);
  // Called on both show and store, so the edits follow the boxes as soon as the page is filled.
  UpdateEnableState();
  return true;
}

void CFilter_NPDU::UpdateEnableState() {
  network_->setEnabled(network_enable_->isChecked());
  mac_->setEnabled(mac_enable_->isChecked());
}

// Copies the four NPDU fields and nothing else.
void CFilter_NPDU::CopyOut(CaptureSettings& target) const {
  target.enable_filter_npdu_network = working_.enable_filter_npdu_network;
  target.filter_npdu_network = working_.filter_npdu_network;
  target.filter_npdu_mac = working_.filter_npdu_mac;
  target.enable_filter_npdu_mac = working_.enable_filter_npdu_mac;
}

// --- Switch group pages ---------------------------------------------------

namespace {

// The group's row of a switch; every box of the seed's page order has one.
const FilterSwitch& RowOf(const FilterSwitchGroup& group, Switch CaptureSettings::*field) {
  // Rows are matched by member pointer, so the page order and the group's own row order may
  // differ.
  for (const FilterSwitch& entry : group.switches) {
    if (entry.field == field) return entry;
  }
  // Q_ASSERT_X stops only debug builds; in other builds the box falls back to the group's first
  // row and would show and edit that row's switch.
  Q_ASSERT_X(false, "SwitchGroupPage", "a box whose switch is not in its page's group");
  return group.switches.front();
}

}  // namespace

SwitchGroupPage::SwitchGroupPage(const SwitchPageLayout& layout, const CaptureSettings& settings)
    : FilterPage(QString::fromLatin1(layout.title), settings), layout_(layout) {
  // Only the count is checked here; each entry of seed_order must still be a switch of the group,
  // as RowOf asserts.
  Q_ASSERT(layout.seed_order.size() == layout.group.seed_count);
  for (Switch CaptureSettings::*field : layout.seed_order) switches_.push_back(&RowOf(layout.group, field));
  // Switches added to the group after the seed follow in the group's order, so they need no entry
  // in the page tables.
  for (const FilterSwitch& entry : layout.group.added()) switches_.push_back(&entry);
  auto* page_layout = PageLayout(this);
  page_layout->addWidget(BuildSwitchGroup());
  page_layout->addLayout(BuildButtons());
  if (layout.separate != nullptr) {
    separate_ = NewCheckBox(layout.separate->caption, layout.separate->field_name, this);
    page_layout->addWidget(separate_);
  }
  // Only the enable box gates other controls, so it alone is wired; the separate box is not gated
  // at all.
  connect(enable_, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
}

QWidget* SwitchGroupPage::BuildSwitchGroup() {
  auto* group = new QGroupBox(QString::fromLatin1(layout_.group_caption), this);
  auto* group_layout = new QVBoxLayout(group);
  enable_ = NewCheckBox(layout_.enable_caption, layout_.group.enable_name, group);
  group_layout->addWidget(enable_);
  // The columns scroll sideways rather than widen the dialog past the screen.
  auto* scroll = new QScrollArea(group);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // With vertical scrolling off, the fixed height set below must fit every row.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* columns = new QWidget(scroll);
  auto* grid = new QGridLayout(columns);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // The seed's columns as they were; the added boxes start a column of their own.
  const int rows = layout_.rows_per_column;
  const int seed_count = static_cast<int>(layout_.group.seed_count);
  // The first free column after the seed: seed_count rounded up to a multiple of rows. Object
  // types have 23 seed boxes in rows of 12, so (23+11)/12*12 = 24 and an added box starts a third
  // column, leaving one gap at the foot of the second; message types, 8 in rows of 4, give 8 and
  // no gap.
  const int added_from = (seed_count + rows - 1) / rows * rows;
  for (int index = 0; const FilterSwitch* entry : switches_) {
    QCheckBox* box = NewCheckBox(entry->caption, entry->field_name, columns);
    const int place = index < seed_count ? index : added_from + index - seed_count;
    // Columns fill top to bottom: with 4 rows, place 5 goes to row 1 of column 1, both counted
    // from 0.
    grid->addWidget(box, place % rows, place / rows);
    // Pushed in the same order as switches_, which keeps the two vectors parallel for
    // DataExchange.
    boxes_.push_back(box);
    ++index;
  }
  scroll->setWidget(columns);
  // The group's own background shows through; the height is the columns'
  // and room for the scroll bar, so a page never scrolls up and down.
  scroll->viewport()->setAutoFillBackground(false);
  columns->setAutoFillBackground(false);
  const int scroll_bar = scroll->horizontalScrollBar()->sizeHint().height();
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The size hint is taken once here, so the height does not follow later changes to the columns.
  scroll->setFixedHeight(columns->sizeHint().height() + scroll_bar);
  group_layout->addWidget(scroll);
  return group;
}

QLayout* SwitchGroupPage::BuildButtons() {
  auto* buttons = new QHBoxLayout;
  toggle_ = new QPushButton(QStringLiteral("TOGGLE"), this);
  toggle_->setObjectName(QStringLiteral("toggle"));
  check_all_ = new QPushButton(QStringLiteral("Check All"), this);
  check_all_->setObjectName(QStringLiteral("checkAll"));
  buttons->addWidget(toggle_);
  buttons->addWidget(check_all_);
  buttons->addStretch(1);
  // TOGGLE unchecks the enable box and every switch box, and Check All checks them all; neither
  // touches the separate box.
  connect(toggle_, &QPushButton::clicked, this, [this] { SetAllBoxes(false); });
  connect(check_all_, &QPushButton::clicked, this, [this] { SetAllBoxes(true); });
  return buttons;
}

// Never refuses, as the page has only check boxes; boxes_[i] and switches_[i] must stay parallel
// for each box to reach its own switch.
bool SwitchGroupPage::DataExchange(bool store) {
  ExchangeCheck(store, enable_, working_.*layout_.group.enable);
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    ExchangeCheck(store, boxes_[i], working_.*switches_[i]->field);
  }
  if (separate_ != nullptr) ExchangeCheck(store, separate_, working_.*layout_.separate->field);
  UpdateEnableState();
  return true;
}

// The separate box stays enabled whatever the enable box shows.
void SwitchGroupPage::UpdateEnableState() {
  const bool enabled = enable_->isChecked();
  for (QCheckBox* box : boxes_) box->setEnabled(enabled);
  toggle_->setEnabled(enabled);
  check_all_->setEnabled(enabled);
}

void SwitchGroupPage::SetAllBoxes(bool checked) {
  // The boxes only: the working copy follows at the next store, and the
  // enable state is left as it is until the enable box is clicked.
  enable_->setChecked(checked);
  for (QCheckBox* box : boxes_) box->setChecked(checked);
}

// Walks the group's rows rather than the page's boxes, so every switch the group lists is copied
// back, whatever the page order.
void SwitchGroupPage::CopyOut(CaptureSettings& target) const {
  target.*layout_.group.enable = working_.*layout_.group.enable;
  for (const FilterSwitch& entry : layout_.group.switches) target.*entry.field = working_.*entry.field;
  if (layout_.separate != nullptr) target.*layout_.separate->field = working_.*layout_.separate->field;
}

// --- The four switch pages, as data ----------------------------------------

namespace {

using S = CaptureSettings;

// The seed's boxes in the seed's page order; the captions are the group's.
constexpr Switch S::* kApduTypeBoxes[] = {
    &S::filter_apdu_type_confirmed_request,
    &S::filter_apdu_type_unconfirmed_request,
    &S::filter_apdu_type_simple_ack,
    &S::filter_apdu_type_complex_ack,
    &S::filter_apdu_type_segment_ack,
    &S::filter_apdu_type_error,
    &S::filter_apdu_type_reject,
    &S::filter_apdu_type_abort,
};

// Ten boxes in rows of five: two full columns.
constexpr Switch S::* kUnconfirmedBoxes[] = {
    &S::filter_apdu_service_choice_i_am,
    &S::filter_apdu_service_choice_i_have,
    &S::filter_apdu_service_choice_who_has,
    &S::filter_apdu_service_choice_who_is,
    &S::filter_apdu_service_choice_timesynchronization,
    &S::filter_apdu_service_choice_unconfirmedcovnotification,
    &S::filter_apdu_service_choice_unconfirmedeventnotification,
    &S::filter_apdu_service_choice_unconfirmedprivatetransfer,
    &S::filter_apdu_service_choice_unconfirmedtextmessage,
    &S::filter_apdu_service_choice_utctimesynchronization,
};

// Fourteen boxes in rows of seven: two full columns.
constexpr Switch S::* kConfirmedBoxes[] = {
    &S::filert_apdu_service_choice_confirmedCOVNotification,
    &S::filert_apdu_service_choice_confirmedEventNotification,
    &S::filert_apdu_service_choice_getAlarmSummary,
    &S::filert_apdu_service_choice__getEnrollmentSummary,
    &S::filert_apdu_service_choice_getEventInformation,
    &S::filert_apdu_service_choice_subscribeCOV,
    &S::filert_apdu_service_choice_subscribeCOVProperty,
    &S::filert_apdu_service_choice_ack_alarm,
    &S::filter_apdu_service_choice_read_property,
    &S::filter_apdu_service_choice_read_property_conditional,
    &S::filter_apdu_service_choice_read_property_multiple,
    &S::filter_apdu_service_choice_read_range,
    &S::filter_apdu_service_choice_write_property,
    &S::filter_apdu_service_choice_write_property_multiple,
};

// Twenty-three boxes in rows of twelve: a full column and one of eleven.
constexpr Switch S::* kObjectTypeBoxes[] = {
    &S::filter_apdu_object_type_analog_input,
    &S::filter_apdu_object_type_analog_output,
    &S::filter_apdu_object_type_analog_value,
    &S::filter_apdu_object_type_binary_input,
    &S::filter_apdu_object_type_binary_output,
    &S::filter_apdu_object_type_binary_value,
    &S::filter_apdu_object_type_calendar,
    &S::filter_apdu_object_type_command,
    &S::filter_apdu_object_type_device,
    &S::filter_apdu_object_type_event_enrollment,
    &S::filter_apdu_object_type_file,
    &S::filter_apdu_object_type_group,
    &S::filter_apdu_object_type_life_safety_point,
    &S::filter_apdu_object_type_life_safety_zone,
    &S::filter_apdu_object_type_loop,
    &S::filter_apdu_object_type_multi_state_input,
    &S::filter_apdu_object_type_multi_state_output,
    &S::filter_apdu_object_type_multi_state_value,
    &S::filter_apdu_object_type_notification_class,
    &S::filter_apdu_object_type_program,
    &S::filter_apdu_object_type_schedule,
    &S::filter_apdu_object_type_averaging,
    &S::filter_apdu_object_type_trend_log,
};

// Answers carry no service, so a type filter that admits only requests
// would drop them; this keeps those that answer a kept request.
constexpr SeparateBox kKeepAnswersBox{"Keep the answers to kept requests", "filter_keep_answers",
                                      &S::filter_keep_answers};

}  // namespace

// Eight boxes in rows of four; the only switch page with a separate box, as the other three pass
// nullptr.
const SwitchPageLayout kMessageTypePage{"APDU::Message Type", kApduTypeSwitches, "Type",
                                        "Enable filter by APDU type", kApduTypeBoxes, 4, &kKeepAnswersBox};
const SwitchPageLayout kUnconfirmedServicePage{"APDU::Service Choice::UnConfirmed",
                                               kUnconfirmedServiceSwitches,
                                               "Service choice UnConfirmed",
                                               "Enable filter by APDU service choice Unconfirmed",
                                               kUnconfirmedBoxes,
                                               5,
                                               nullptr};
const SwitchPageLayout kConfirmedServicePage{"APDU::Service Choice::Confirmed",
                                             kConfirmedServiceSwitches,
                                             "Service choice Confirmed",
                                             "Enable filter by APDU service choice ",
                                             kConfirmedBoxes,
                                             7,
                                             nullptr};
const SwitchPageLayout kObjectTypePage{"APDU::Object Types", kObjectTypeSwitches, "Object Types",
                                       "Enable filter by apdu object type", kObjectTypeBoxes, 12, nullptr};

// --- Page 9: object instance ----------------------------------------------

CFilter_APDU_ObjectInstance::CFilter_APDU_ObjectInstance(const CaptureSettings& settings)
    : FilterPage(QStringLiteral("APDU::Object Instance"), settings) {
  auto* layout = PageLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Object Instance"), this);
  auto* group_layout = new QVBoxLayout(group);
  enable_ = NewCheckBox("Enable filter by object instance ", "enable_filter_apdu_object_instance", group);
  instance_ = NewEdit("filter_apdu_object_instance", group);
  group_layout->addWidget(enable_);
  group_layout->addLayout(LabelledRow("Object Instance", instance_, group));
  layout->addWidget(group);
  connect(enable_, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
}

// The box is shown or stored first, then the number, so a refused number leaves the box already
// stored; the number is read as "%u" with no range test.
bool CFilter_APDU_ObjectInstance::DataExchange(bool store) {
  ExchangeCheck(store, enable_, working_.enable_filter_apdu_object_instance);
  if (!ExchangeUnsigned(store, instance_, working_.filter_apdu_object_instance)) return false;
  UpdateEnableState();
  return true;
}

void CFilter_APDU_ObjectInstance::UpdateEnableState() { instance_->setEnabled(enable_->isChecked()); }

void CFilter_APDU_ObjectInstance::CopyOut(CaptureSettings& target) const {
  target.enable_filter_apdu_object_instance = working_.enable_filter_apdu_object_instance;
  target.filter_apdu_object_instance = working_.filter_apdu_object_instance;
}

// --- Devices --------------------------------------------------------------

CFilter_Devices::CFilter_Devices(const CaptureSettings& settings) : FilterPage(QStringLiteral("Devices"), settings) {
  auto* layout = PageLayout(this);
  auto* group = new QGroupBox(QStringLiteral("BACnet Devices"), this);
  auto* group_layout = new QVBoxLayout(group);
  enable_ = NewCheckBox("Enable filter by device instance", "enable_filter_bacnet_device", group);
  list_ = new QLineEdit(group);
  list_->setObjectName(QStringLiteral("filter_bacnet_device_list"));
  // The placeholder shows the accepted syntax while the list is empty.
  list_->setPlaceholderText(QStringLiteral("1001,2000-2010"));
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Devices"), group);
  label->setBuddy(list_);
  row->addWidget(label);
  row->addWidget(list_, 1);
  auto* note = new QLabel(QStringLiteral("Instances and ranges, separated by commas. Keeps the frames from or to "
                                         "these devices, at the addresses their I-Am announces; Talvik sends "
                                         "nothing, so a device is known once it has sent an I-Am."),
                          group);
  // Word wrap breaks the long note into lines instead of one wide row.
  note->setWordWrap(true);
  group_layout->addWidget(enable_);
  group_layout->addLayout(row);
  group_layout->addWidget(note);
  layout->addWidget(group);
  connect(enable_, &QCheckBox::clicked, this, [this] { UpdateEnableState(); });
}

bool CFilter_Devices::DataExchange(bool store) {
  ExchangeCheck(store, enable_, working_.enable_filter_bacnet_device);
  if (!store) {
    // A show puts the stored text back as it is, without parsing it.
    list_->setText(QString::fromStdString(working_.filter_bacnet_device_list));
  } else {
    // An empty list is fine while the filter is off; any text must read.
    const std::string text = list_->text().trimmed().toStdString();
    DeviceList list;
    std::string error;
    // The enable switch was stored from its box just above, so this tests the box as the user left
    // it; an empty list with the box off skips parsing and is stored as the text of an empty
    // DeviceList.
    if (!text.empty() || working_.enable_filter_bacnet_device != 0) {
      if (!ParseDeviceList(text, list, error)) {
        // The refusal returns before the working list is written, so it keeps its previous text.
        return Refuse(list_, "Enter device instances (0 to 4194303) and ranges, separated by commas: 1001,2000-2010.");
      }
    }
    // The list is stored and shown again in the form DeviceListText writes, so the edit matches
    // what OK will copy out.
    working_.filter_bacnet_device_list = DeviceListText(list);
    list_->setText(QString::fromStdString(working_.filter_bacnet_device_list));
  }
  UpdateEnableState();
  return true;
}

void CFilter_Devices::UpdateEnableState() { list_->setEnabled(enable_->isChecked()); }

void CFilter_Devices::CopyOut(CaptureSettings& target) const {
  target.enable_filter_bacnet_device = working_.enable_filter_bacnet_device;
  target.filter_bacnet_device_list = working_.filter_bacnet_device_list;
}

}  // namespace talvik
