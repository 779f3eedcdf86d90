# Our own code builds warning-free with these; -Werror keeps it so.
add_library(trunx_warnings INTERFACE)
target_compile_options(trunx_warnings INTERFACE -Wall -Wextra -Werror)
