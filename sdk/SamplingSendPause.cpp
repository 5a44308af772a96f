// Alone in its object file: a program that defines BeforeSamplingSend itself does not take this one from the library.
#include "SamplingWorker.h"

void Ovr::BeforeSamplingSend() {}
