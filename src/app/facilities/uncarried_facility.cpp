/*
 * Claims every command of the facility it is given and rejects it with a text that names both, so
 * the page gets an answer.
 */
#include "app/facilities/core_facilities.hpp"

namespace ostrel::facilities {

shell::Facility uncarried_facility(const std::string &name) {
  return shell::Facility{name, [name](shell::App &, const std::string &command,
                                      shell::CommandRequest &request, const shell::Json &) {
                           request.responder.reject(uncarried_text(name, command));
                           return true;
                         }};
}

// For example, "fs" and "read" give "the fs facility is not carried by this shell (fs|read)".
std::string uncarried_text(const std::string &facility, const std::string &command) {
  return "the " + facility + " facility is not carried by this shell (" + facility + "|" + command +
         ")";
}

}  // namespace ostrel::facilities
