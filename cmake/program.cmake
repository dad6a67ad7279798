# The trovik executable.
add_executable(trovik src/main.cpp)
target_link_libraries(trovik PRIVATE trovik_core)
