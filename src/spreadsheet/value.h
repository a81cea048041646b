// The one value type of the spreadsheet engine, shared by every file format, and the single
// place where a value becomes text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tablinor::spreadsheet {

class Value {
 public:
  enum class Kind { Empty, Text, Number, Date, Boolean, Error, Block };

  static Value empty() { return Value(Kind::Empty); }
  static Value text(std::string s) {
    Value v(Kind::Text);
    v.text_ = std::move(s);
    return v;
  }
  static Value number(double d) {
    Value v(Kind::Number);
    v.number_ = d;
    return v;
  }
  // `serial` counts days in the 1900 date system (1 = 1900/01/01, with the serial 60 that the
  // 1900 system shares with Lotus for 1900/02/29); readers of 1904 workbooks add 1462.
  static Value date(double serial) {
    Value v(Kind::Date);
    v.number_ = serial;
    return v;
  }
  // A date as a workbook stores it, in its own date system. The 1904 system counts from
  // 1904/01/01, 1462 days after the 1900 system, so there even a serial below 1 is a day of
  // that calendar (as the spreadsheet application's values were), not a time alone.
  // A negative serial is no date in either system (Excel shows ####): it stays negative, so
  // that its text is the plain number, not a day of 1903.
  static Value dateInSystem(double serial, bool date1904) {
    return date(date1904 && serial >= 0 ? serial + 1462 : serial);
  }
  static Value boolean(bool b) {
    Value v(Kind::Boolean);
    v.number_ = b ? 1 : 0;
    return v;
  }
  // `code` is the error's display form ("#DIV/0!", "#N/A", ...), kept for diagnostics only.
  static Value error(std::string code) {
    Value v(Kind::Error);
    v.text_ = std::move(code);
    return v;
  }
  static Value block() { return Value(Kind::Block); }

  Kind kind() const { return kind_; }
  bool isEmpty() const { return kind_ == Kind::Empty; }
  // Text of a Text value, error code of an Error value; empty otherwise.
  const std::string& str() const { return text_; }
  // Number of a Number, serial of a Date, 1/0 of a Boolean; 0 otherwise.
  double number() const { return number_; }
  bool boolean() const { return number_ != 0; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  explicit Value(Kind k) : kind_(k) {}
  Kind kind_;
  double number_ = 0;
  std::string text_;
};

// "The text of the value": text as stored; numbers as integers (below 1E15) or "%.15G";
// dates "yyyy/mm/dd", "yyyy/mm/dd hh:mm:ss" or "hh:mm:ss"; booleans "True"/"False"; an empty
// cell the empty text. Error values and blocks have no text: nullopt.
std::optional<std::string> textOf(const Value& value);

// The text of a number alone (also used for dates that fall outside the calendar).
std::string numberText(double number);

// The text of a date serial of the 1900 system, rounded to the second.
std::string dateText(double serial);

// A day of the proleptic Gregorian calendar.
struct CivilDate {
  int year;
  unsigned month, day;  // 1 to 12, 1 to 31
};

// The date of day `serial` (at least 1) of the 1900 date system. Serial 60 is the 1900/02/29
// the system counts although that year had none, so the serials before it are one day ahead of
// a true calendar's count.
CivilDate civilDateOfSerial(std::int64_t serial);

// The serial day of the 1900 system of a date; dates before 1900/01/01 give 0 or less. The
// month and day must be a day of the calendar.
std::int64_t serialOfCivilDate(CivilDate date);

}  // namespace tablinor::spreadsheet
