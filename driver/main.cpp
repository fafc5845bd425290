// The compiler's entry: split the command line and run the driver. A
// compile error ends the process here with its one line and status 1.
#include <iostream>

#include "diag/diagnostics.h"
#include "driver/driver.h"
#include "driver/host.h"

int main() {
    const mivo::Host& host = mivo::currentHost();
    try {
        return mivo::runDriver(host, host.arguments());
    } catch (const mivo::CompileError& e) {
        std::cout << e.line << "\n" << std::flush;
        return 1;
    }
}
