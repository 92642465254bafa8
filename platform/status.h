#pragma once
// What a call that can fail returns: success, or a failure with its kind,
// the system's error (an errno value; 0 when the system gave none) and a
// text for the user (empty when the error says it all). The reason comes
// back with the failure itself, so it can't be lost to a later call that
// changes errno or the state of the object asked.
//
// `StatusOf<Kind>` takes the kinds of failure from the caller's enum, whose
// `Kind::None` (the zero value) stands for success; `Status` is the one for
// calls whose only failure is the system's. A status tests as true on
// success: `if (!file.Open(path, mode))` reads as it did with a bool.
//
// Thread rules: a plain value; a status is one thread's, as any value.

#include <string>
#include <utility>

namespace platform {

// The system's words for an errno value: "No such file or directory".
std::string ErrorText(int error);

template <typename Kind>
class [[nodiscard]] StatusOf {
public:
    // Success.
    StatusOf() = default;

    // A failure of `kind` (other than Kind::None), with the system's error
    // (0: none) and a text (empty: the error's words say it).
    static StatusOf Failure(Kind kind, int error = 0, std::string text = {}) {
        StatusOf status;
        status.kind_ = kind;
        status.error_ = error;
        status.text_ = std::move(text);
        return status;
    }

    bool Ok() const { return kind_ == Kind{}; }
    explicit operator bool() const { return Ok(); }
    // Kind::None on success.
    Kind GetKind() const { return kind_; }
    // The errno of the failure; 0 on success and when the system gave none.
    int Error() const { return error_; }
    // The text given with the failure; empty when none was.
    const std::string& Text() const { return text_; }
    // What to tell the user: the text, or else the system's words for the
    // error; empty on success.
    std::string Reason() const {
        if (!text_.empty() || Ok()) return text_;
        return ErrorText(error_);
    }

private:
    Kind kind_{};
    int error_ = 0;
    std::string text_;
};

// The kinds of failure of a call that only the system refuses.
enum class Fault { None, System };

using Status = StatusOf<Fault>;

// The system refused, for `error` (an errno value).
inline Status SystemFailure(int error) { return Status::Failure(Fault::System, error); }

}  // namespace platform
