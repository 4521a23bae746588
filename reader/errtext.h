#pragma once
// Message texts of the severe run-time errors.

#include <string>

// Unit number of the transmission table: every message of a fault in it
// names this unit, in the program and in the Python module alike.
constexpr int UNITIN = 17;

// The message of severe run-time error `number` on `unit`, connected to
// `file`: e.g. "end-of-file during read, unit 17, file /path/methane_trans.dat".
std::string ERRMESSAGE(int number, int unit, const std::string& file);
