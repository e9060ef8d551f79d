#include "common/wallet/password_clause_mask.h"

#include <boost/regex.hpp>

namespace oxlen {

const char passwordClauseMask[] = "********";

namespace {

// Quoted texts and quoted names are matched whole and kept, so that the word
// inside them ('password') starts no clause. Otherwise (group 1) the keyword
// with what may stand before the quote, then a quoted SQL text (doubled
// quotes inside) closed by a quote or by the end of the input.
const char passwordClausePattern[] =
    R"('(?:[^']|'')*'|"(?:[^"]|"")*"|(\bpassword\s*\(?\s*)'(?:[^']|'')*(?:'|\z))";

} // namespace

std::string maskPasswordClauses(const std::string& sql) noexcept {
    try {
        static const boost::regex clause(passwordClausePattern,
                                         boost::regex::perl | boost::regex::icase);
        // A clause gives its keyword part and the mask; a quoted text stays.
        return boost::regex_replace(
            sql, clause, std::string("(?1$1'") + passwordClauseMask + "':$&)", boost::format_all);
    } catch (...) {
        // Out of memory or a search too complex to finish: show nothing of it.
        try {
            return passwordClauseMask;
        } catch (...) {
            return std::string();
        }
    }
}

} // namespace oxlen
