// lumoapp: the desktop program. Arguments and environment are not read.
#include "app.h"

int main() { return lumo_run(); }
