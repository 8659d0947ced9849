#include "app/command_error.h"

#include <cstdio>
#include <exception>
#include <new>

namespace doziveda {

int runCommand(const CommandAction& action) {
    try {
        return action();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s\nRun with --help for more information.\n", e.what());
        return 2;
    } catch (const CommandError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "error: out of memory\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}

}  // namespace doziveda
