#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

// A failed read from the tracking server that the user chose to end with.
class EOleException : public std::runtime_error {
public:
    EOleException(const QString &message, int32_t code);
    int32_t ErrorCode() const { return m_code; }

private:
    int32_t m_code;
};

// Codes of failed reads, in the automation layer's HRESULT style (negative).
namespace HResult {
constexpr int32_t Fail = int32_t(0x80004005u); // unspecified failure
constexpr int32_t BadIndex = int32_t(0x8002000Bu); // index out of range
constexpr int32_t ServerUnavailable = int32_t(0x800706BAu); // the server is gone
constexpr int32_t TypeMismatch = int32_t(0x80020005u); // unexpected value type
} // namespace HResult

// Formats a failed read as the question box shows it: with the server's
// message "'call': message @ file/line", without one
// "(call) Error: HEX (DEC) @ file/line".
QString HrCheckText(const QString &callText, int32_t code, const QString &message, const char *file, int line);

// Asks the user what to do about a failed read ("HRCHECK: " box). Yes raises
// EOleException; No returns and the read yields its empty value; Cancel stops
// in an attached debugger, and otherwise acts as No.
void HrCheck(const QString &callText, int32_t code, const QString &message, const char *file, int line);
