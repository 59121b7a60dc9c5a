#include "error.h"

struct Error::Impl {
  std::string message;
  std::optional<Error> cause;
};

Error::Error(std::string message)
    : impl_(std::make_shared<const Impl>(Impl{std::move(message), std::nullopt})) {}

Error Error::wrap(std::string_view format, const Error& inner) {
  if (!inner) return Error();
  std::string text;
  size_t at = format.find("%w");
  if (at == std::string_view::npos) {
    text = std::string(format);
  } else {
    text = std::string(format.substr(0, at)) + inner.message() + std::string(format.substr(at + 2));
  }
  Error e;
  e.impl_ = std::make_shared<const Impl>(Impl{std::move(text), inner});
  return e;
}

const std::string& Error::message() const {
  static const std::string kEmpty;
  return impl_ ? impl_->message : kEmpty;
}

const Error* Error::cause() const {
  return impl_ && impl_->cause ? &*impl_->cause : nullptr;
}
