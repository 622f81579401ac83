// The framework's test producer: the fake back end of fake_backend.h.
#include "fake_backend.h"

card_backend& producer_backend() {
  static fake_backend backend;
  return backend;
}
