#include "FileSystemProbe.h"
