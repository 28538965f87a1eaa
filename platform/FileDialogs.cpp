#include "FileDialogs.h"
