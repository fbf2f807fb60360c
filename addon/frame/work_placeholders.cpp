// Work functions whose real implementation has not landed yet; each one answers an empty
// object. Delete a function here when its own file defines it.
#include "frame/work_functions.h"
