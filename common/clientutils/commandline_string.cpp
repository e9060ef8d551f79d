/*
 * Hooks CommandlineString into the option parser: validate refuses repeats and stores the single
 * argument whole in the parser's holder.
 */
#include "common/clientutils/commandline_string.h"

#include <boost/program_options/value_semantic.hpp>

namespace oxlen {
namespace clientutils {

void validate(boost::any& holder, const std::vector<std::string>& values, CommandlineString*, int) {
    boost::program_options::validators::check_first_occurrence(holder);
    const std::string& text = boost::program_options::validators::get_single_string(values);
    holder = boost::any(CommandlineString(String(text)));
}

} // namespace clientutils
} // namespace oxlen
