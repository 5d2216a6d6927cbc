// How the filter editor reads numbers typed into its edit boxes.
#include <QTest>

#include "ui/edit_number.h"

using namespace talvik;

// Qt Test runs reading once for each row that reading_data adds, and reports every failing row by
// its name.
class EditNumberTest : public QObject {
  Q_OBJECT

 private slots:
  // The signed reader's results are 32-bit, so "4294967295" comes back as -1. The unsigned reader
  // wraps modulo 2^32, so "-5" becomes 4294967296 - 5 = 4294967291.
  void reading_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("as_signed");    // "%d"
    QTest::addColumn<qint64>("as_unsigned");  // "%u"
    QTest::newRow("plain") << "47808" << true << qint64{47808} << qint64{47808};
    QTest::newRow("leading blanks, tab") << " \t 12" << true << qint64{12} << qint64{12};
    QTest::newRow("plus") << "+7" << true << qint64{7} << qint64{7};
    QTest::newRow("minus") << "-5" << true << qint64{-5} << qint64{4294967291};
    QTest::newRow("trailing letters") << "12abc" << true << qint64{12} << qint64{12};
    QTest::newRow("trailing blank and digits") << "1 2" << true << qint64{1} << qint64{1};
    QTest::newRow("largest unsigned") << "4294967295" << true << qint64{-1} << qint64{4294967295};
    // 4294967296 is 2^32, which wraps to 0 in both readers and still counts as a number that was
    // read.
    QTest::newRow("wraps past 32 bits") << "4294967296" << true << qint64{0} << qint64{0};
    QTest::newRow("largest signed") << "2147483647" << true << qint64{2147483647} << qint64{2147483647};
    QTest::newRow("empty") << "" << false << qint64{0} << qint64{0};
    QTest::newRow("blanks only") << "   " << false << qint64{0} << qint64{0};
    QTest::newRow("letter first") << "x1" << false << qint64{0} << qint64{0};
    QTest::newRow("sign only") << "-" << false << qint64{0} << qint64{0};
    QTest::newRow("two signs") << "--1" << false << qint64{0} << qint64{0};
    QTest::newRow("blank after sign") << "- 1" << false << qint64{0} << qint64{0};
    // Only the first 63 characters count: a number that starts after them is not read.
    QTest::newRow("beyond 63 characters") << QString(63, ' ') + "5" << false << qint64{0} << qint64{0};
    // With 62 blanks, the digit is the 63rd character, the last one that is still read.
    QTest::newRow("within 63 characters") << QString(62, ' ') + "5" << true << qint64{5} << qint64{5};
  }

  void reading() {
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(qint64, as_signed);
    QFETCH(qint64, as_unsigned);
    // toStdString gives the text as UTF-8 bytes, so both readers see exactly what an edit box
    // would hand them.
    const std::string bytes = text.toStdString();
    const auto s = ReadEditInteger(bytes);
    const auto u = ReadEditUnsigned(bytes);
    QCOMPARE(s.has_value(), readable);
    QCOMPARE(u.has_value(), readable);
    // Only a readable row has values to dereference; an empty optional is checked by has_value
    // alone.
    if (readable) {
      // Brace initialisation compiles only when the conversion cannot narrow, so both results fit
      // in qint64 as they are.
      QCOMPARE(qint64{*s}, as_signed);
      QCOMPARE(qint64{*u}, as_unsigned);
    }
  }
};

QTEST_MAIN(EditNumberTest)
#include "test_edit_number.moc"
