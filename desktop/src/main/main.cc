#include "main/launch.h"

int main(int argc, char** argv) { return kestrova::run_launch(argc, argv); }
