// The filter editor driven through its real widgets: the tree, the pages'
// data exchange and validation, OK/Cancel and the warnings after OK.
#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTreeWidget>

#include "filtering/filter_switches.h"
#include "diag/message_box.h"
#include "tests/ui/ui_test_support.h"
#include "ui/filter_editor.h"
#include "ui/ip_address_edit.h"

using namespace talvik;
using namespace talvik::test;

namespace {

// Page indexes number the tree nodes in preorder: BACnet IP 0, NPDU 1, APDU 2, Message Type 3,
// Service Choice 4, UnConfirmed 5, Confirmed 6, Object Types 7, Object Instance 8, Devices 9.
constexpr int kPageBacnetIp = 0;
constexpr int kPageNpdu = 1;
constexpr int kPageApdu = 2;
constexpr int kPageObjectTypes = 7;
constexpr int kPageObjectInstance = 8;
constexpr int kPageDevices = 9;

// The scripted boxes record each text whole, so these strings must match to the last blank and
// line break.
const char* const kWarnInclude = "Filter is too restrictive no packets will be captured ";
const char* const kWarnIp =
    "You have selected a filter that will only capture packets To/From IP Address 0.0.0.0\n"
    "This Filter may be too restrictive.";
const char* const kWarnPort =
    "You have selected a filter that will only capture packets To/From port 0\n"
    "This Filter may be too restrictive.";
const char* const kWarnConfirmed =
    "Warning. The confirmed-service filter is off: every Confirmed-Request and Complex-ACK is dropped.";
const char* const kWarnUnconfirmed =
    "Warning. The unconfirmed-service filter is off: every Unconfirmed-Request is dropped.";
const char* const kWarnObjectType = "Warning. The object-type filter is off: every Complex-ACK is dropped.";

// Clicks where the box or button reacts: a check box only takes clicks on
// its indicator and caption, not on the empty rest of its row.
void Click(QAbstractButton* button) {
  // Six pixels from the left edge at half the height lands on a check box's indicator, and inside
  // any push button.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// The sheet is shown and exposed so that mouse clicks, focus and visibility behave as on screen.
// If it is never exposed, the test only warns and goes on, so later checks report what actually
// failed.
std::unique_ptr<FilterEditor> OpenEditor() {
  auto editor = std::make_unique<FilterEditor>(GlobalCaptureSettings(), nullptr);
  editor->sheet().show();
  if (!QTest::qWaitForWindowExposed(&editor->sheet())) qWarning("filter editor not exposed");
  return editor;
}

// Selects the page's tree node as a user would; true when the page changed.
bool GoToPage(FilterEditor& editor, int index) {
  // Setting the current item goes through the same page change as a user's click, which the sheet
  // may refuse. The active index read afterwards tells whether the change was accepted.
  editor.sheet().Tree()->setCurrentItem(editor.sheet().PageItem(index));
  return editor.sheet().ActiveIndex() == index;
}

// Clicks OK; true when the sheet closed. Then runs what follows the sheet.
bool ClickOk(FilterEditor& editor) {
  // A refused page keeps the sheet visible, so visibility is what tells whether OK went through.
  // Finish is called only after a real close, with the sheet's result, so the copy-back and
  // warnings run as they would after the dialog.
  Click(editor.sheet().OkButton());
  const bool closed = !editor.sheet().isVisible();
  if (closed) editor.Finish(editor.sheet().result());
  return closed;
}

void ClickCancel(FilterEditor& editor) {
  Click(editor.sheet().CancelButton());
  // Cancel is not checked for closing, since a refused page does not hold it back.
  editor.Finish(editor.sheet().result());
}

template <typename W>
W* Find(FilterEditor& editor, const char* name) {
  // Widgets are found by object name. A missing name ends the whole run with qFatal instead of
  // failing later through a null pointer.
  W* widget = editor.sheet().findChild<W*>(QString::fromLatin1(name));
  if (!widget) qFatal("no widget named %s", name);
  return widget;
}

void Type(QLineEdit* edit, const QString& text) {
  // Clearing first makes the typed keys replace the old text. keyClicks sends real key events, so
  // the edit's own key handling applies.
  edit->clear();
  QTest::keyClicks(edit, text);
}

// Maps an edit's object name to the settings field it writes, so the data-driven test can check
// the stored value by name alone. Unknown names end the run.
std::int32_t FieldByEditName(const CaptureSettings& s, const QString& name) {
  if (name == "filter_bacnetip_port") return s.filter_bacnetip_port;
  if (name == "filter_npdu_network") return s.filter_npdu_network;
  if (name == "filter_npdu_mac") return s.filter_npdu_mac;
  if (name == "filter_apdu_object_instance") return s.filter_apdu_object_instance;
  qFatal("unknown edit %s", qPrintable(name));
}

// Names other than the port and the object instance are the NPDU page's network and MAC edits.
int PageOfEdit(const QString& name) {
  if (name == "filter_bacnetip_port") return kPageBacnetIp;
  if (name == "filter_apdu_object_instance") return kPageObjectInstance;
  return kPageNpdu;
}

}  // namespace

class FilterEditorTest : public QObject {
  Q_OBJECT

 private:
  // Both are created afresh for each test in init and dropped in cleanup, the recorded boxes
  // before the environment.
  std::unique_ptr<UiTestEnvironment> env_;
  std::unique_ptr<ScriptedMessageBoxes> boxes_;

 private slots:
  // Qt Test calls init before every test function and before every data row, so each starts from
  // the same settings and an empty list of recorded boxes.
  void init() {
    env_ = std::make_unique<UiTestEnvironment>();
    boxes_ = std::make_unique<ScriptedMessageBoxes>();
    // The message boxes carry this title as their caption, which numberReadingAndValidation
    // checks.
    SetApplicationTitle("talvik");
    // Start where OK warns about nothing: a disabled service or object-type
    // filter drops a whole kind of traffic and draws a warning of its own.
    CaptureSettings& settings = GlobalCaptureSettings();
    settings.enable_filter_apdu_service_choice = 1;
    settings.enable_filter_apdu_service_choice_unconfirmed = 1;
    settings.enable_filter_apdu_object_type = 1;
  }
  void cleanup() {
    boxes_.reset();
    env_.reset();
  }

  void treeFollowsPageTitlesAndOpensOnPageOne() {
    auto editor = OpenEditor();
    TreePropertySheet& sheet = editor->sheet();
    QCOMPARE(sheet.windowTitle(), QString("Filter"));
    // Besides its texts, the tree has a fixed width of 150 pixels, and page 0 is both active and
    // highlighted on opening.
    QCOMPARE(sheet.Tree()->width(), 150);
    QCOMPARE(sheet.ActiveIndex(), kPageBacnetIp);
    QCOMPARE(sheet.Tree()->currentItem()->text(0), QString("BACnet IP"));

    QTreeWidget* tree = sheet.Tree();
    QCOMPARE(tree->topLevelItemCount(), 4);
    QCOMPARE(tree->topLevelItem(3)->text(0), QString("Devices"));
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("BACnet IP"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QString("NPDU"));
    QTreeWidgetItem* apdu = tree->topLevelItem(2);
    QCOMPARE(apdu->text(0), QString("APDU"));
    QStringList children;
    for (int i = 0; i < apdu->childCount(); ++i) children << apdu->child(i)->text(0);
    // APDU's four children, with Service Choice's two below it, account for page indexes 3 to 8.
    QCOMPARE(children, QStringList({"Message Type", "Service Choice", "Object Types", "Object Instance"}));
    QTreeWidgetItem* services = apdu->child(1);
    QCOMPARE(services->childCount(), 2);
    QCOMPARE(services->child(0)->text(0), QString("UnConfirmed"));
    QCOMPARE(services->child(1)->text(0), QString("Confirmed"));

    // The parent nodes are pages of their own, shown empty.
    QVERIFY(GoToPage(*editor, kPageApdu));
    QVERIFY(sheet.Page(kPageApdu)->findChildren<QWidget*>().isEmpty());
    QVERIFY(GoToPage(*editor, 4));
    QVERIFY(sheet.Page(4)->findChildren<QWidget*>().isEmpty());
    ClickCancel(*editor);
  }

  void pageCaptionsAreTheFixedTexts() {
    auto editor = OpenEditor();
    // Captions come in the order findChildren returns the page's check boxes. Trailing blanks in
    // some captions are part of the expected text.
    auto captions = [&](int page) {
      QStringList texts;
      for (QCheckBox* box : editor->sheet().Page(page)->findChildren<QCheckBox*>()) texts << box->text();
      return texts;
    };
    QCOMPARE(captions(kPageBacnetIp),
             QStringList({"Include BACnet IP packets", "Enable filter by IP address", "Enable filter by port"}));
    QCOMPARE(captions(kPageNpdu), QStringList({"Enable filter by network", "Enable filter by MAC"}));
    QCOMPARE(captions(3), QStringList({"Enable filter by APDU type", "Confirmed Request", "Unconfirmed Request",
                                       "Simple Ack", "Complex Ack", "Segment Ack", "Error", "Reject", "Abort",
                                       "Network layer messages", "BVLC messages without NPDU",
                                       "MS/TP control frames", "Keep the answers to kept requests"}));
    QCOMPARE(captions(5),
             QStringList({"Enable filter by APDU service choice Unconfirmed", "I am", "I have", "who has", "who is",
                          "Time synchronization", "unconfirmed cov notification", "unconfirmed event notification",
                          "unconfirmed private transfer", "unconfirmed textmessage", "UTCtime synchronization",
                          "write group", "unconfirmed COV notification multiple", "unconfirmed audit notification",
                          "who am I", "you are", "other (proprietary or reserved)"}));
    QCOMPARE(captions(6),
             QStringList({"Enable filter by APDU service choice ", "confirmedCOVNotification",
                          "confirmedEvtNotification", "get Alarm Summary", "get Enrollment Summary",
                          "get Event Information ", "subscribe COV", "subscribe COV Property", "acknowledge Alarm",
                          "read property", "read property conditional", "read property multiple", "read range",
                          "write property", "write property multiple", "atomic read file", "atomic write file",
                          "add list element", "remove list element", "create object", "delete object",
                          "device communication control", "confirmed private transfer", "confirmed text message",
                          "reinitialize device", "VT open", "VT close", "VT data", "authenticate", "request key",
                          "life safety operation", "subscribe COV property multiple",
                          "confirmed COV notification multiple", "confirmed audit notification", "audit log query",
                          "other (proprietary or reserved)"}));
    const QStringList object_types = captions(kPageObjectTypes);
    // 66 captions: the enable box plus the 65 switches that toggleThenOkStoresZerosOnObjectTypes
    // counts in the switch table.
    QCOMPARE(object_types.size(), 66);
    QCOMPARE(object_types.front(), QString("Enable filter by apdu object type"));
    QCOMPARE(object_types.at(1), QString("Analog input"));
    QCOMPARE(object_types.at(12), QString("Group"));
    QCOMPARE(object_types.at(13), QString("Life safety point"));
    QCOMPARE(object_types.at(16), QString("Multi state input"));
    QCOMPARE(object_types.at(23), QString("Trend log"));
    QCOMPARE(object_types.at(24), QString("Accumulator"));
    QCOMPARE(object_types.at(57), QString("Network port"));
    QCOMPARE(object_types.at(64), QString("Color"));
    QCOMPARE(object_types.back(), QString("Other (proprietary or reserved)"));
    QCOMPARE(Find<QCheckBox>(*editor, "filter_apdu_object_type_multi_state_input")->text(),
             QString("Multi state input"));
    QCOMPARE(captions(kPageObjectInstance), QStringList({"Enable filter by object instance "}));
    ClickCancel(*editor);
  }

  // Values that a lossy round trip could alter, such as a switch at 0, a negative MAC and a set
  // address, must come back unchanged after every page has been shown and OK clicked. No settings
  // file is written by OK.
  void okWithoutChangesWritesBackTheSameValues() {
    CaptureSettings& settings = GlobalCaptureSettings();
    settings.enable_filter_apdu_type = 1;
    settings.filter_apdu_type_error = 0;
    settings.filter_bacnetip_ip_address = {10, 1, 2, 3};
    settings.filter_npdu_mac = -7;
    settings.filter_apdu_object_instance = 3001;
    const CaptureSettings before = settings;
    auto editor = OpenEditor();
    // Showing each page makes it load its values, so OK then writes back from every page and not
    // only from the first.
    for (int page = 0; page < FilterEditor::kPageCount; ++page) QVERIFY(GoToPage(*editor, page));
    QVERIFY(ClickOk(*editor));
    QVERIFY2(SameSettings(settings, before), qPrintable(DifferentFields(settings, before).join(", ")));
    QVERIFY(boxes_->texts().isEmpty());
    QVERIFY(!std::filesystem::exists(env_->dir() / "settings.ini"));
  }

  // The include warning is shown on every OK, not only on the first, so two rounds draw two
  // identical boxes.
  void includeOffWarnsOnEveryOk() {
    GlobalCaptureSettings().enable_filter_bacnetip = 0;
    for (int round = 0; round < 2; ++round) {
      auto editor = OpenEditor();
      QVERIFY(ClickOk(*editor));
    }
    QCOMPARE(boxes_->texts(), QStringList({kWarnInclude, kWarnInclude}));
    // The box offers the OK button alone.
    QCOMPARE(boxes_->boxes().front().type & kMbButtonMask, kMbOk);
  }

  // Changes on three pages, including a TOGGLE on object types, all vanish on Cancel, and Cancel
  // raises no box.
  void cancelLeavesSettingsExactlyAsBefore() {
    const CaptureSettings before = GlobalCaptureSettings();
    auto editor = OpenEditor();
    Click(Find<QCheckBox>(*editor, "enable_filter_bacnetip"));
    Type(Find<QLineEdit>(*editor, "filter_bacnetip_port"), "1234");
    QVERIFY(GoToPage(*editor, kPageNpdu));
    Click(Find<QCheckBox>(*editor, "enable_filter_npdu_mac"));
    Type(Find<QLineEdit>(*editor, "filter_npdu_mac"), "99");
    QVERIFY(GoToPage(*editor, kPageObjectTypes));
    Click(static_cast<SwitchGroupPage*>(editor->page(kPageObjectTypes))->toggle_button());
    QVERIFY(GoToPage(*editor, kPageObjectInstance));
    ClickCancel(*editor);
    QVERIFY(!editor->sheet().isVisible());
    QVERIFY2(SameSettings(GlobalCaptureSettings(), before),
             qPrintable(DifferentFields(GlobalCaptureSettings(), before).join(", ")));
    QVERIFY(boxes_->texts().isEmpty());
  }

  // The confirmed-service filter starts off, so its boxes start greyed and the first click on read
  // range changes nothing. Read range was shown checked, since one click after enabling stores 0,
  // while read property is left as it was.
  void okCopiesEditsFromEveryPage() {
    GlobalCaptureSettings().enable_filter_apdu_service_choice = 0;
    auto editor = OpenEditor();
    Type(Find<QLineEdit>(*editor, "filter_bacnetip_port"), "47809");
    Click(Find<QCheckBox>(*editor, "enable_filter_bacnetip_ip_address"));
    IpAddressEdit* address = Find<IpAddressEdit>(*editor, "filter_bacnetip_ip_address");
    const char* octets[] = {"192", "168", "1", "20"};
    for (int i = 0; i < 4; ++i) {
      // selectAll makes the typed octet replace the field's old text.
      address->field(i)->selectAll();
      QTest::keyClicks(address->field(i), octets[i]);
    }
    QVERIFY(GoToPage(*editor, kPageNpdu));
    Click(Find<QCheckBox>(*editor, "enable_filter_npdu_mac"));
    Type(Find<QLineEdit>(*editor, "filter_npdu_mac"), "17");
    QVERIFY(GoToPage(*editor, 6));
    QCheckBox* read_range = Find<QCheckBox>(*editor, "filter_apdu_service_choice_read_range");
    Click(read_range);  // greyed: nothing happens
    Click(Find<QCheckBox>(*editor, "enable_filter_apdu_service_choice"));
    Click(read_range);
    QVERIFY(ClickOk(*editor));

    const CaptureSettings& s = GlobalCaptureSettings();
    QCOMPARE(s.filter_bacnetip_port, 47809);
    QCOMPARE(s.enable_filter_bacnetip_ip_address, 1);
    QCOMPARE(s.filter_bacnetip_ip_address, (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
    QCOMPARE(s.enable_filter_npdu_mac, 1);
    QCOMPARE(s.filter_npdu_mac, 17);
    QCOMPARE(s.enable_filter_apdu_service_choice, 1);
    QCOMPARE(s.filter_apdu_service_choice_read_range, 0);
    QCOMPARE(s.filter_apdu_service_choice_read_property, 1);
  }

  void emptyAddressFieldCountsAsZero() {
    GlobalCaptureSettings().enable_filter_bacnetip_ip_address = 1;
    GlobalCaptureSettings().filter_bacnetip_ip_address = {10, 0, 0, 1};
    auto editor = OpenEditor();
    IpAddressEdit* address = Find<IpAddressEdit>(*editor, "filter_bacnetip_ip_address");
    QCOMPARE(address->field(0)->text(), QString("10"));
    QCOMPARE(address->field(3)->text(), QString("1"));
    address->field(3)->setFocus();
    address->field(3)->selectAll();
    // Backspace over the selection leaves the field empty, not "0".
    QTest::keyClick(address->field(3), Qt::Key_Backspace);
    QCOMPARE(address->field(3)->text(), QString());
    // An octet field takes no more than 255, and digits only.
    address->field(1)->setFocus();
    address->field(1)->selectAll();
    // The letter is dropped, so "3x7" gives "37"; "256" is held to "255".
    QTest::keyClicks(address->field(1), "3x7");
    QCOMPARE(address->field(1)->text(), QString("37"));
    address->field(1)->selectAll();
    QTest::keyClicks(address->field(1), "256");
    QCOMPARE(address->field(1)->text(), QString("255"));
    address->field(1)->selectAll();
    QTest::keyClicks(address->field(1), "0");
    QVERIFY(ClickOk(*editor));
    QCOMPARE(GlobalCaptureSettings().filter_bacnetip_ip_address, (std::array<std::uint8_t, 4>{10, 0, 0, 0}));
  }

  // Each row types one text into one edit. stored is the field's value after OK when accepted, or
  // after the refusal and Cancel; refused rows keep what the settings held before.
  void numberReadingAndValidation_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");  // empty: accepted
    QTest::addColumn<qint64>("stored");

    // The port is read signed, so "-5" is accepted and stored as -5.
    QTest::newRow("port minus five") << "filter_bacnetip_port" << "-5" << "" << qint64{-5};
    QTest::newRow("port digits then letters") << "filter_bacnetip_port" << "12abc" << "" << qint64{12};
    QTest::newRow("port blanks and plus") << "filter_bacnetip_port" << "  +42 x" << "" << qint64{42};
    // 47808 is the port the settings held at opening, left in place because Cancel copies nothing.
    QTest::newRow("port empty") << "filter_bacnetip_port" << "" << "Enter an integer." << qint64{47808};
    QTest::newRow("port letters") << "filter_bacnetip_port" << "abc" << "Enter an integer." << qint64{47808};
    QTest::newRow("port sign only") << "filter_bacnetip_port" << "-" << "Enter an integer." << qint64{47808};
    // The MAC and the object instance are read unsigned, so their refusal asks for a positive
    // integer.
    QTest::newRow("mac letters") << "filter_npdu_mac" << "xyz" << "Enter a positive integer." << qint64{0};
    // "-5" read unsigned is 4294967291, and stored in the 32-bit field it reads back as -5.
    QTest::newRow("mac minus wraps") << "filter_npdu_mac" << "-5" << "" << qint64{-5};
    QTest::newRow("instance letters") << "filter_apdu_object_instance" << "abc" << "Enter a positive integer."
                                      << qint64{0};
    QTest::newRow("instance empty") << "filter_apdu_object_instance" << "" << "Enter a positive integer."
                                    << qint64{0};
    // 4294967295 is 2^32 - 1, which the 32-bit field holds as -1.
    QTest::newRow("instance largest") << "filter_apdu_object_instance" << "4294967295" << "" << qint64{-1};
    QTest::newRow("network 255") << "filter_npdu_network" << "255" << "" << qint64{255};
    QTest::newRow("network 0") << "filter_npdu_network" << "0" << "" << qint64{0};
    // The network accepts 0 to 255 inclusive. 256 reads as a number but falls outside the range,
    // so it gets the range message.
    QTest::newRow("network 256") << "filter_npdu_network" << "256" << "Enter an integer between 0 and 255."
                                 << qint64{0};
    // "-1" read unsigned is 4294967295, above 255, so it gets the range message rather than the
    // reading one.
    QTest::newRow("network minus one") << "filter_npdu_network" << "-1" << "Enter an integer between 0 and 255."
                                       << qint64{0};
    // Text that does not read at all gets the reading message, before any range check.
    QTest::newRow("network letters") << "filter_npdu_network" << "net" << "Enter a positive integer." << qint64{0};
  }

  void numberReadingAndValidation() {
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    QFETCH(qint64, stored);
    CaptureSettings& settings = GlobalCaptureSettings();
    // All three enable flags are set so that every edit under test is enabled and takes typed
    // keys.
    settings.enable_filter_npdu_network = settings.enable_filter_npdu_mac = 1;
    settings.enable_filter_apdu_object_instance = 1;

    auto editor = OpenEditor();
    const int page = PageOfEdit(edit);
    QVERIFY(GoToPage(*editor, page));
    QLineEdit* line = Find<QLineEdit>(*editor, edit.toLatin1().constData());
    QVERIFY(line->isEnabled());
    Type(line, text);

    if (refusal.isEmpty()) {
      QVERIFY(ClickOk(*editor));
      QVERIFY(boxes_->texts().isEmpty());
    } else {
      // Another page is refused, so is OK; the text stays for correction.
      const int other = page == kPageNpdu ? kPageBacnetIp : kPageNpdu;
      QVERIFY(!GoToPage(*editor, other));
      QCOMPARE(editor->sheet().ActiveIndex(), page);
      QCOMPARE(editor->sheet().Tree()->currentItem(), editor->sheet().PageItem(page));
      QVERIFY(!ClickOk(*editor));
      QVERIFY(editor->sheet().isVisible());
      // Two boxes: one for the refused page change and one for the refused OK.
      QCOMPARE(boxes_->texts(), QStringList({refusal, refusal}));
      QCOMPARE(boxes_->boxes().front().caption, std::string("talvik"));
      QCOMPARE(line->text(), text);
      // After a refusal, the focus goes back to the edit that was refused.
      QCOMPARE(editor->sheet().focusWidget(), line);
      // Cancel always works and copies nothing.
      ClickCancel(*editor);
      QVERIFY(!editor->sheet().isVisible());
    }
    // Checked for accepted and refused rows alike: the field holds what OK wrote, or what it held
    // before Cancel.
    QCOMPARE(qint64{FieldByEditName(settings, edit)}, stored);
  }

  void correctedValueIsAcceptedAfterRefusal() {
    GlobalCaptureSettings().enable_filter_npdu_network = 1;
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, kPageNpdu));
    QLineEdit* network = Find<QLineEdit>(*editor, "filter_npdu_network");
    Type(network, "256");
    // The refused change leaves the typed 256 in place, so correcting it in the same edit is
    // enough.
    QVERIFY(!GoToPage(*editor, kPageObjectInstance));
    Type(network, "255");
    QVERIFY(GoToPage(*editor, kPageObjectInstance));
    QVERIFY(ClickOk(*editor));
    QCOMPARE(GlobalCaptureSettings().filter_npdu_network, 255);
    // Only the first attempt drew a box; the corrected value passes silently.
    QCOMPARE(boxes_->texts(), QStringList({"Enter an integer between 0 and 255."}));
  }

  // The click that was refused must not leave its node highlighted.
  void refusedPageChangeKeepsTheActiveNodeHighlighted() {
    GlobalCaptureSettings().enable_filter_npdu_network = 1;
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, kPageNpdu));
    Type(Find<QLineEdit>(*editor, "filter_npdu_network"), "256");
    QTreeWidget* tree = editor->sheet().Tree();
    QTreeWidgetItem* clicked = editor->sheet().PageItem(kPageObjectInstance);
    // A real click on the item's centre in the viewport, not setCurrentItem, so the tree's own
    // mouse handling selects it first.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(clicked).center());
    // Events queued by the click are delivered before the checks.
    QCoreApplication::processEvents();
    QCOMPARE(boxes_->texts(), QStringList({"Enter an integer between 0 and 255."}));
    QCOMPARE(editor->sheet().ActiveIndex(), kPageNpdu);
    QCOMPARE(tree->currentItem(), editor->sheet().PageItem(kPageNpdu));
    // Only the NPDU node may stay selected; the refused node must not remain selected beside it.
    QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>({editor->sheet().PageItem(kPageNpdu)}));
    ClickCancel(*editor);
  }

  // Return presses the focused button, as a click would; OK stays unpressed.
  void returnPressesTheFocusedButton() {
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, kPageObjectTypes));
    auto* page = static_cast<SwitchGroupPage*>(editor->page(kPageObjectTypes));
    // Key events reach the button only while the window is active, so the test waits for that
    // before sending Return.
    editor->sheet().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor->sheet()));
    page->toggle_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page->toggle_button(), Qt::Key_Return);
    QVERIFY(editor->sheet().isVisible());
    // TOGGLE acted, since the enable box and every switch are now unchecked, and the sheet stayed
    // open, so OK was not pressed.
    QVERIFY(!page->enable_box()->isChecked());
    for (QCheckBox* box : page->switch_boxes()) QVERIFY(!box->isChecked());
    ClickCancel(*editor);
  }

  // A page that is never shown writes nothing back, so a network of 300 from the settings survives
  // OK unchecked.
  void networkAbove255FromFileSurvivesWhenPageNeverShown() {
    GlobalCaptureSettings().filter_npdu_network = 300;
    auto editor = OpenEditor();
    QVERIFY(ClickOk(*editor));
    QCOMPARE(GlobalCaptureSettings().filter_npdu_network, 300);

    // Shown, it is displayed unchanged and refused only on leaving.
    auto second = OpenEditor();
    QVERIFY(GoToPage(*second, kPageNpdu));
    QCOMPARE(Find<QLineEdit>(*second, "filter_npdu_network")->text(), QString("300"));
    // Shown, the same 300 is refused by OK, and Cancel keeps it.
    QVERIFY(!ClickOk(*second));
    QCOMPARE(boxes_->texts(), QStringList({"Enter an integer between 0 and 255."}));
    ClickCancel(*second);
    QCOMPARE(GlobalCaptureSettings().filter_npdu_network, 300);
  }

  // The answers box is the working copy's until OK, and neither the type
  // filter's enable box nor its buttons touch it.
  void keepAnswersBoxRoundTrip() {
    CaptureSettings& settings = GlobalCaptureSettings();
    settings.enable_filter_apdu_type = 0;
    settings.filter_keep_answers = 0;
    // ok chooses OK over Cancel, click_box clicks the answers box once, and click_buttons runs the
    // type filter's controls.
    struct Round {
      bool ok;  // or Cancel
      bool click_box;
      bool click_buttons;
      bool shown_checked;
      std::int32_t stored;
    };
    // Rounds are chained: Cancel forgets, the click stores 1, the buttons leave that 1 alone, and
    // a last click stores 0 even with the buttons used.
    const Round rounds[] = {
        {false, true, false, false, 0},  // Cancel forgets the click
        {true, true, false, false, 1},
        {true, false, true, true, 1},    // TOGGLE and Check All leave it alone
        {true, true, true, true, 0},
    };
    for (const Round& round : rounds) {
      auto editor = OpenEditor();
      QVERIFY(GoToPage(*editor, 3));
      auto* page = static_cast<SwitchGroupPage*>(editor->page(3));
      QCheckBox* box = Find<QCheckBox>(*editor, "filter_keep_answers");
      QCOMPARE(page->separate_box(), box);
      QCOMPARE(box->isChecked(), round.shown_checked);
      QVERIFY(box->isEnabled());
      if (round.click_box) Click(box);
      if (round.click_buttons) {
        // The type filter starts off, so its enable box is clicked first to make TOGGLE and Check
        // All usable, and clicked last to restore it.
        Click(page->enable_box());
        Click(page->toggle_button());
        Click(page->check_all_button());
        Click(page->toggle_button());
        Click(page->enable_box());
      }
      if (round.ok) {
        QVERIFY(ClickOk(*editor));
      } else {
        ClickCancel(*editor);
      }
      QCOMPARE(settings.filter_keep_answers, round.stored);
    }
    // A leftover 2 from a hand-edited file shows checked and is stored as 1.
    settings.filter_keep_answers = 2;
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, 3));
    QVERIFY(Find<QCheckBox>(*editor, "filter_keep_answers")->isChecked());
    QVERIFY(ClickOk(*editor));
    QCOMPARE(settings.filter_keep_answers, 1);
  }

  // The Devices page: the list is read as talvik-capture reads it, kept in
  // its tidy form, and refused like the number fields when it does not read.
  void devicesPageReadsAndRefusesLists() {
    const struct {
      const char* typed;
      const char* stored;  // nullptr: refused
    } cases[] = {{"2000-2010, 1001", "1001,2000-2010"}, {"1001,1002", "1001-1002"}, {"1001,", nullptr},
                 {"4194304", nullptr}, {"", nullptr}};
    const std::string refusal = "Enter device instances (0 to 4194303) and ranges, separated by commas: 1001,2000-2010.";
    for (const auto& c : cases) {
      CaptureSettings& settings = GlobalCaptureSettings();
      settings.enable_filter_bacnet_device = 0;
      settings.filter_bacnet_device_list.clear();
      // The cases share one test function, so the recorded boxes and the two settings are reset
      // for each case.
      boxes_->clear();
      auto editor = OpenEditor();
      QVERIFY(GoToPage(*editor, kPageDevices));
      auto* page = static_cast<CFilter_Devices*>(editor->page(kPageDevices));
      // The list edit follows the enable box, which starts off here.
      QVERIFY(!page->list_edit()->isEnabled());
      Click(page->enable_box());
      QVERIFY(page->list_edit()->isEnabled());
      Type(page->list_edit(), QString::fromLatin1(c.typed));
      if (c.stored != nullptr) {
        QVERIFY2(ClickOk(*editor), c.typed);
        QCOMPARE(settings.enable_filter_bacnet_device, 1);
        QCOMPARE(settings.filter_bacnet_device_list, std::string(c.stored));
        QVERIFY(boxes_->texts().isEmpty());
      } else {
        QVERIFY2(!ClickOk(*editor), c.typed);
        QCOMPARE(boxes_->texts(), QStringList({QString::fromStdString(refusal)}));
        ClickCancel(*editor);
        // A refused list leaves the enable flag as it was, since Cancel copies nothing.
        QCOMPARE(settings.enable_filter_bacnet_device, 0);
      }
    }
  }

  // TOGGLE with the enable box on turns the enable box and all 65 switches off, and OK stores each
  // as 0.
  void toggleThenOkStoresZerosOnObjectTypes() {
    GlobalCaptureSettings().enable_filter_apdu_object_type = 1;
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, kPageObjectTypes));
    Click(static_cast<SwitchGroupPage*>(editor->page(kPageObjectTypes))->toggle_button());
    QVERIFY(ClickOk(*editor));
    const CaptureSettings& s = GlobalCaptureSettings();
    QCOMPARE(s.enable_filter_apdu_object_type, 0);
    QCOMPARE(kObjectTypeSwitches.switches.size(), std::size_t{65});
    for (const FilterSwitch& entry : kObjectTypeSwitches.switches) {
      // Each table entry names its settings field as a pointer to member, so s.*entry.field reads
      // that switch, and field_name labels any failure.
      QVERIFY2(s.*entry.field == 0, entry.field_name);
    }
  }

  // boxes counts the enable box as well as the switches, hence the + 1 when it is compared with
  // switch_boxes.
  void checkAllThenOkStoresOnes_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("boxes");
    QTest::newRow("message type") << 3 << 12;
    QTest::newRow("unconfirmed") << 5 << 17;
    QTest::newRow("confirmed") << 6 << 36;
    QTest::newRow("object types") << kPageObjectTypes << 66;
  }

  // Starting with every switch at 0 and the groups enabled, TOGGLE then Check All must leave the
  // enable flag and every switch of the page's group stored as 1.
  void checkAllThenOkStoresOnes() {
    QFETCH(int, page);
    QFETCH(int, boxes);
    // Everything off to start with, the enable boxes included.
    CaptureSettings& settings = GlobalCaptureSettings();
    const FilterSwitchGroup* groups[] = {&kApduTypeSwitches, &kUnconfirmedServiceSwitches,
                                         &kConfirmedServiceSwitches, &kObjectTypeSwitches};
    for (const FilterSwitchGroup* group : groups) {
      settings.*group->enable = 1;  // so the button is usable
      for (const FilterSwitch& entry : group->switches) settings.*entry.field = 0;
    }
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, page));
    auto* switch_page = static_cast<SwitchGroupPage*>(editor->page(page));
    QCOMPARE(static_cast<int>(switch_page->switch_boxes().size()) + 1, boxes);
    Click(switch_page->toggle_button());
    Click(switch_page->check_all_button());
    QVERIFY(ClickOk(*editor));
    // Pages 3, 5 and 6 map to the first three groups; anything else is object types.
    const FilterSwitchGroup* group = groups[page == 3 ? 0 : page == 5 ? 1 : page == 6 ? 2 : 3];
    QCOMPARE(settings.*group->enable, 1);
    for (const FilterSwitch& entry : group->switches) QVERIFY2(settings.*entry.field == 1, entry.field_name);
  }

  // The added boxes show their switches and store what the user clicks, on
  // every switch page; the seed's boxes beside them keep their values.
  void addedBoxesShowAndSave_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("field");
    QTest::newRow("network messages") << 3 << "filter_apdu_type_network_message";
    QTest::newRow("BVLC messages") << 3 << "filter_apdu_type_bvlc";
    QTest::newRow("MS/TP control frames") << 3 << "filter_apdu_type_mstp_control";
    QTest::newRow("you-are") << 5 << "filter_apdu_service_choice_you_are";
    QTest::newRow("unconfirmed other") << 5 << "filter_apdu_service_choice_unconfirmed_other";
    QTest::newRow("reinitialize device") << 6 << "filter_apdu_service_choice_reinitialize_device";
    QTest::newRow("confirmed other") << 6 << "filter_apdu_service_choice_other";
    QTest::newRow("network port") << kPageObjectTypes << "filter_apdu_object_type_network_port";
    QTest::newRow("object type other") << kPageObjectTypes << "filter_apdu_object_type_other";
  }

  // Every group is enabled with all switches at 1, and the table row whose field_name matches the
  // data row is kept, so its field, caption and box can be checked.
  void addedBoxesShowAndSave() {
    QFETCH(int, page);
    QFETCH(QString, field);
    CaptureSettings& settings = GlobalCaptureSettings();
    const FilterSwitchGroup* groups[] = {&kApduTypeSwitches, &kUnconfirmedServiceSwitches,
                                         &kConfirmedServiceSwitches, &kObjectTypeSwitches};
    const FilterSwitch* entry = nullptr;
    for (const FilterSwitchGroup* group : groups) {
      settings.*group->enable = 1;
      for (const FilterSwitch& row : group->switches) {
        settings.*row.field = 1;
        if (field == row.field_name) entry = &row;
      }
    }
    QVERIFY(entry != nullptr);
    // Read property is set to 0 as a marker among switches at 1, and it must still be 0 after the
    // other box's click and OK.
    settings.filter_apdu_service_choice_read_property = 0;
    // Both starting values are run, so one click is seen to flip the switch each way and be
    // stored.
    for (const std::int32_t start : {0, 1}) {
      settings.*entry->field = start;
      auto editor = OpenEditor();
      QVERIFY(GoToPage(*editor, page));
      auto* switch_page = static_cast<SwitchGroupPage*>(editor->page(page));
      QCheckBox* box = Find<QCheckBox>(*editor, entry->field_name);
      QVERIFY(std::find(switch_page->switch_boxes().begin(), switch_page->switch_boxes().end(), box) !=
              switch_page->switch_boxes().end());
      QCOMPARE(box->text(), QString::fromLatin1(entry->caption));
      QCOMPARE(box->isChecked(), start != 0);
      QVERIFY(box->isEnabled());
      // A box past the page's width is scrolled into view first, as a user would.
      auto* scroll = qobject_cast<QScrollArea*>(switch_page->findChild<QScrollArea*>());
      QVERIFY(scroll != nullptr);
      scroll->ensureWidgetVisible(box);
      QVERIFY(box->isVisible());
      Click(box);
      QCOMPARE(box->isChecked(), start == 0);
      QVERIFY(ClickOk(*editor));
      QCOMPARE(settings.*entry->field, start == 0 ? 1 : 0);
      QCOMPARE(settings.filter_apdu_service_choice_read_property, 0);
    }
  }

  // TOGGLE unchecks the enable box but greys nothing. Greying happens only through the enable
  // box's own click, and the enable box itself stays usable.
  void toggleLeavesBoxesUsableUntilEnableClicked() {
    GlobalCaptureSettings().enable_filter_apdu_object_type = 1;
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, kPageObjectTypes));
    auto* page = static_cast<SwitchGroupPage*>(editor->page(kPageObjectTypes));
    Click(page->toggle_button());
    QVERIFY(!page->enable_box()->isChecked());
    for (QCheckBox* box : page->switch_boxes()) QVERIFY(box->isEnabled() && !box->isChecked());
    QVERIFY(page->toggle_button()->isEnabled());
    QVERIFY(page->check_all_button()->isEnabled());

    // The first click turns the filter back on and the second turns it off, which greys the
    // switches and both buttons.
    Click(page->enable_box());
    QVERIFY(page->enable_box()->isChecked());
    QVERIFY(page->switch_boxes().front()->isEnabled());
    Click(page->enable_box());
    for (QCheckBox* box : page->switch_boxes()) QVERIFY(!box->isEnabled());
    QVERIFY(!page->toggle_button()->isEnabled());
    QVERIFY(!page->check_all_button()->isEnabled());
    QVERIFY(page->enable_box()->isEnabled());
    ClickCancel(*editor);
  }

  // With both filters on, clearing the include box greys the IP and port enable boxes but not the
  // address or port edits, which follow only their own boxes.
  void pageOneEnableRule() {
    CaptureSettings& settings = GlobalCaptureSettings();
    settings.enable_filter_bacnetip_ip_address = 1;
    settings.enable_filter_bacnetip_port = 1;
    auto editor = OpenEditor();
    auto* page = static_cast<CFilter_BACnetIP*>(editor->page(kPageBacnetIp));
    QVERIFY(page->ip_enable_box()->isEnabled() && page->port_enable_box()->isEnabled());

    Click(page->include_box());
    QVERIFY(!page->include_box()->isChecked());
    QVERIFY(page->include_box()->isEnabled());
    QVERIFY(!page->ip_enable_box()->isEnabled());
    QVERIFY(!page->port_enable_box()->isEnabled());
    // The address and the port follow their own boxes only.
    QVERIFY(page->ip_address()->isEnabled());
    QVERIFY(page->port_edit()->isEnabled());

    Click(page->include_box());
    // Clearing the port's enable box greys the port edit alone.
    Click(page->port_enable_box());
    QVERIFY(!page->port_edit()->isEnabled());
    QVERIFY(page->ip_address()->isEnabled());
    ClickCancel(*editor);

    // Opened with the IP filter off: the address starts greyed.
    settings.enable_filter_bacnetip_ip_address = 0;
    auto second = OpenEditor();
    auto* again = static_cast<CFilter_BACnetIP*>(second->page(kPageBacnetIp));
    QVERIFY(!again->ip_address()->isEnabled());
    QVERIFY(again->port_edit()->isEnabled());
    ClickCancel(*second);
  }

  // The NPDU and object-instance edits start greyed here, and each is enabled only by its own box.
  void enableBoxesOfOtherPages() {
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, kPageNpdu));
    QLineEdit* network = Find<QLineEdit>(*editor, "filter_npdu_network");
    QLineEdit* mac = Find<QLineEdit>(*editor, "filter_npdu_mac");
    QVERIFY(!network->isEnabled() && !mac->isEnabled());
    Click(Find<QCheckBox>(*editor, "enable_filter_npdu_network"));
    QVERIFY(network->isEnabled() && !mac->isEnabled());
    QVERIFY(GoToPage(*editor, kPageObjectInstance));
    QLineEdit* instance = Find<QLineEdit>(*editor, "filter_apdu_object_instance");
    QVERIFY(!instance->isEnabled());
    Click(Find<QCheckBox>(*editor, "enable_filter_apdu_object_instance"));
    QVERIFY(instance->isEnabled());
    ClickCancel(*editor);
  }

  // Stored values other than 0 and 1: 7 and -1 are shown unchecked and stored as 0, while 2 is
  // shown checked and stored as 1. A page never shown keeps its 7.
  void switchOutsideRangeShowsUncheckedAndStoresZero() {
    CaptureSettings& settings = GlobalCaptureSettings();
    settings.filter_apdu_type_abort = 7;
    settings.filter_apdu_type_error = -1;
    settings.filter_apdu_type_reject = 2;
    settings.filter_apdu_object_type_loop = 7;  // its page is never shown
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, 3));
    QVERIFY(!Find<QCheckBox>(*editor, "filter_apdu_type_abort")->isChecked());
    QVERIFY(!Find<QCheckBox>(*editor, "filter_apdu_type_error")->isChecked());
    QVERIFY(Find<QCheckBox>(*editor, "filter_apdu_type_reject")->isChecked());
    QVERIFY(ClickOk(*editor));
    QCOMPARE(settings.filter_apdu_type_abort, 0);
    QCOMPARE(settings.filter_apdu_type_error, 0);
    QCOMPARE(settings.filter_apdu_type_reject, 1);
    QCOMPARE(settings.filter_apdu_object_type_loop, 7);
  }

  // The rows fix the order of the warnings: the include warning alone stops every other one; then
  // IP, then port; then confirmed, unconfirmed and object type.
  void warningsAfterOk_data() {
    QTest::addColumn<int>("include");
    QTest::addColumn<int>("ipFilter");
    QTest::addColumn<int>("portFilter");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("confirmed");
    QTest::addColumn<int>("unconfirmed");
    QTest::addColumn<int>("objectType");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("include off: only the first") << 0 << 1 << 1 << 0 << 0 << 0 << 0 << QStringList{kWarnInclude};
    QTest::newRow("ip then port") << 1 << 1 << 1 << 0 << 1 << 1 << 1 << QStringList{kWarnIp, kWarnPort};
    // With the port filter on, port 0 draws the port warning while 47808 does not.
    QTest::newRow("ip only") << 1 << 1 << 1 << 47808 << 1 << 1 << 1 << QStringList{kWarnIp};
    QTest::newRow("port only") << 1 << 0 << 1 << 0 << 1 << 1 << 1 << QStringList{kWarnPort};
    QTest::newRow("filters off: none") << 1 << 0 << 0 << 0 << 1 << 1 << 1 << QStringList{};
    QTest::newRow("confirmed off") << 1 << 0 << 0 << 0 << 0 << 1 << 1 << QStringList{kWarnConfirmed};
    QTest::newRow("unconfirmed off") << 1 << 0 << 0 << 0 << 1 << 0 << 1 << QStringList{kWarnUnconfirmed};
    QTest::newRow("object type off") << 1 << 0 << 0 << 0 << 1 << 1 << 0 << QStringList{kWarnObjectType};
    QTest::newRow("all three off, in order")
        << 1 << 0 << 0 << 0 << 0 << 0 << 0 << QStringList{kWarnConfirmed, kWarnUnconfirmed, kWarnObjectType};
    // The service and object-type warnings follow the page-one warnings in the same OK.
    QTest::newRow("after the page-one warnings")
        << 1 << 1 << 1 << 0 << 1 << 0 << 0 << QStringList{kWarnIp, kWarnPort, kWarnUnconfirmed, kWarnObjectType};
  }

  void warningsAfterOk() {
    QFETCH(int, include);
    QFETCH(int, ipFilter);
    QFETCH(int, portFilter);
    QFETCH(int, port);
    QFETCH(int, confirmed);
    QFETCH(int, unconfirmed);
    QFETCH(int, objectType);
    QFETCH(QStringList, warnings);
    CaptureSettings& settings = GlobalCaptureSettings();
    settings.enable_filter_bacnetip = include;
    settings.enable_filter_bacnetip_ip_address = ipFilter;
    settings.enable_filter_bacnetip_port = portFilter;
    settings.filter_bacnetip_port = port;
    settings.enable_filter_apdu_service_choice = confirmed;
    settings.enable_filter_apdu_service_choice_unconfirmed = unconfirmed;
    settings.enable_filter_apdu_object_type = objectType;
    const CaptureSettings before = settings;
    auto editor = OpenEditor();
    QVERIFY(ClickOk(*editor));
    QCOMPARE(boxes_->texts(), warnings);
    for (const auto& box : boxes_->boxes()) QCOMPARE(box.type & kMbButtonMask, kMbOk);
    // The settings are left as they were: the warnings only advise.
    QVERIFY(SameSettings(settings, before));  // advice only
  }

  // The warnings follow what OK confirmed, not what the editor opened with.
  void warningsFollowTheBoxesOfTheServicePages() {
    auto editor = OpenEditor();
    QVERIFY(GoToPage(*editor, 6));
    Click(Find<QCheckBox>(*editor, "enable_filter_apdu_service_choice"));
    QVERIFY(ClickOk(*editor));
    QCOMPARE(boxes_->texts(), QStringList({kWarnConfirmed}));
  }

  // One click turns the IP filter on, and the typed port 0 draws the port warning after the IP
  // one.
  void warningsFollowValuesTypedOnPageOne() {
    auto editor = OpenEditor();
    auto* page = static_cast<CFilter_BACnetIP*>(editor->page(kPageBacnetIp));
    Click(page->ip_enable_box());
    Type(page->port_edit(), "0");
    QVERIFY(ClickOk(*editor));
    QCOMPARE(boxes_->texts(), QStringList({kWarnIp, kWarnPort}));
  }
};

QTEST_MAIN(FilterEditorTest)
#include "test_filter_editor.moc"
