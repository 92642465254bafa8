/*
 * Turns the outcome of a read-only open into an exit code and a sentence for the user.
 * OpenBookToRead does the mapping and prints nothing, so a caller can show the message its own
 * way; OpenForReading sends it to the console.
 */
#include "cli/open_book.h"

#include "book/opening_book.h"
#include "cli/exit_codes.h"
#include "platform/file.h"
#include "platform/text.h"

namespace cli {

using platform::Quoted;

int OpenBookToRead(book::OpeningBook& book, const std::string& path, std::string& message) {
    using Failure = book::OpeningBook::OpenFailure;
    const book::OpeningBook::OpenStatus opened = book.OpenBookReadOnly(path);
    // On success `message` is left as the caller passed it.
    if (opened) return kExitOk;
    switch (opened.GetKind()) {
        case Failure::Locked:
            message =
                Quoted(path) + " is being written by another program; try again when it is done";
            return kExitLocked;
        case Failure::NotABook:
            message = Quoted(path) + " is not a sound book file; moxbook-info --check " +
                      Quoted(path) + " tells why";
            return kExitNotOpened;
        // These kinds leave the switch for the general message below, the only one that carries
        // the system's reason.
        case Failure::CannotOpen:
        case Failure::Reading:  // only a writer's open meets it
        case Failure::None:
            break;
    }
    message = "cannot open " + Quoted(path) + " for reading: " + opened.Reason();
    return kExitNotOpened;
}

int OpenForReading(book::OpeningBook& book, const std::string& path, Console& console) {
    std::string message;
    const int code = OpenBookToRead(book, path, message);
    if (code != kExitOk) console.Err(message);
    return code;
}

}  // namespace cli
