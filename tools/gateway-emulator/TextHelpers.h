#pragma once

// Text helpers of the gateway emulator, kept apart from the server so that
// the routes and the message store read as the service they stand in for.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace text_helpers {

using WallClock = std::chrono::system_clock;

// s as a JSON string literal, quotes included.
std::string jsonString(const std::string& s);
std::string base64(const std::string& in);
// Decodes up to the first character that is not of the alphabet (padding included).
std::string unbase64(const std::string& in);
// Code points of UTF-8 text; a broken sequence counts as U+FFFD.
std::vector<char32_t> decodeUtf8(const std::string& s);
// "Tue, 02 Jan 2024 03:04:05 +0000"
std::string rfc2822(WallClock::time_point when);
// As an HTTP Date header writes it: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(WallClock::time_point when);
// A UTC day as YYYYMMDD, so that days compare as numbers.
int utcDay(WallClock::time_point when);
// "YYYY-MM-DD" as YYYYMMDD; -1 when it is not a day of the calendar.
int parseDay(const std::string& text);
// "YYYY-MM-DDTHH:MM:SSZ", exactly, as a time; nullopt for anything else.
std::optional<WallClock::time_point> parseUtcTime(const std::string& text);
// For query values in the URIs of a list answer.
std::string percentEncode(const std::string& s);
// "+" and at least one digit, nothing else: a number as the service takes it.
bool isPhoneNumber(const std::string& number);
// "MG" and 32 lowercase hex digits.
bool isMessagingServiceSid(const std::string& sid);

} // namespace text_helpers
