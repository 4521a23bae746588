#pragma once
// Which check refused a call: the message of the exception that it throws.

#include <gtest/gtest.h>

#include <string>

// The message of the exception of type E that f() throws; a test failure,
// and "", where it throws none or one of another type.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception: " << e.what();
    return "";
  }
  ADD_FAILURE() << "no exception";
  return "";
}
