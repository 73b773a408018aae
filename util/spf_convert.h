#pragma once
// The Variant conversion functions of modSPF. Every function takes its
// arguments as Variants by value, catches every failure inside it and then
// returns its neutral result (the empty text, 0, false, Empty or the zero
// date); nothing reaches the caller and nothing is kept between calls.

#include <cstdint>
#include <string>

#include "util/variant.h"

namespace modSPF {

// The text form of StringVar; the empty text for Null.
std::u16string dfVntToStr(Variant StringVar);

// The text form of StringVar without the spaces at its ends; the empty
// text for Null.
std::u16string dfVntToTrimStr(Variant StringVar);

// DateVar written with the date format language of FormatString when it
// passes the date test (an empty pattern gives its text form); otherwise
// the empty text. Example: dfVntToDateStr(date 2004-01-05, u"yyyy/mm/dd")
// gives u"2004/01/05".
std::u16string dfVntToDateStr(Variant DateVar, Variant FormatString);

// The Boolean conversion of blnVar; false for Null.
bool dfVntToBln(Variant blnVar);

// The whole-number conversion of intVar to a Long, narrowed to 16 bits;
// 0 for Null, a non-numeric value or a value beyond 16 bits.
int16_t dfVntToInt(Variant intVar);

// The whole-number conversion of lngVar (halves to even); 0 for Null, a
// non-numeric value or a value beyond 32 bits.
int32_t dfVntToLng(Variant lngVar);

// The floating conversion of dblVar; 0 for Null or a non-numeric value.
double dfVntToDbl(Variant dblVar);

// The floating conversion to a Single; 0 for Null, a non-numeric value or
// a value beyond the Single range.
float dfVntToSng(Variant sngVar);

// The currency conversion (four decimals, halves to even) as a Double; 0
// for Null, a non-numeric value or a value beyond the Currency range.
double dfVntToCur(Variant curVar);

// A Decimal Variant with the decimal conversion of decVar; Empty for Null,
// a non-numeric value or a value beyond the Decimal range.
Variant dfVntToDec(Variant decVar);

// A Date Variant with the calendar day of DateVar at 00:00:00 when it
// passes the date test; otherwise the zero date.
Variant dfVntToDate(Variant DateVar);

// vntVariable, unless it is Null: then vntValIfNull. Empty stays Empty.
Variant dfNZ(Variant vntVariable, Variant vntValIfNull);

// A Double Variant with dfVntToDbl(vntVar) when that is above 0; otherwise
// Empty.
Variant dfCPNum(Variant vntVar);

// dfVntToDbl(dblValue) rounded to a whole number, halves away from zero.
double dfRoundJ(Variant dblValue);

// True when vntMin <= vntNum <= vntMax, each read as a number from its text
// form (so True reads as 0 and "1,000" as 1); false when any of them is
// not numeric.
bool dfIsInRange(Variant vntNum, Variant vntMin, Variant vntMax);

// dblmm millimetres in twips, at the whole factor of 57 per millimetre.
double dfmmToTwips(double dblmm);

}  // namespace modSPF
