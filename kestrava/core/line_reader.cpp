#include "line_reader.h"

namespace kestrava {

bool LineReader::next(std::string_view* line, bool* tooLong)
{
    line_.clear();
    *tooLong = false;
    int c;
    bool any = false;
    while ((c = getc_unlocked(f_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line_.size() < maxLine_)
            line_.push_back(static_cast<char>(c));
        else
            *tooLong = true;
    }
    if (!any)
        return false;
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    ++lineNumber_;
    *line = line_;
    return true;
}

} // namespace kestrava
