// A library of that name exporting none of the management library's entry points.
extern "C" __attribute__((visibility("default"))) int stand_in_nothing_here() { return 0; }
