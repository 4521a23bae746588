#pragma once
// Message texts of the severe run-time errors.

// Message text of a severe run-time error, with "%d" for the unit and "%s"
// for the file.
const char* ERRTEXT(int number);
