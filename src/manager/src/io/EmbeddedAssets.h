#pragma once
// The files compiled into the executable: the table is provided by the
// application (the tray client's assets); the file layer reads it through
// these two functions.

// Stores the number of embedded files and their names; returns 0.
int list_embedded(int* count, char*** names);

// For an index from 0 to count - 1 stores the file's bytes and size and
// returns 0; any other index returns 2 and leaves data and size alone.
int get_embedded(int index, void** data, unsigned int* size);
