#include "grapher/grapher_host.h"

namespace grapher {

void GrapherHost::Show() {}

}  // namespace grapher
