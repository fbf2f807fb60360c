# The apply benchmark's program, for bench/apply/CMakeLists.txt (the benchmark on its own) and
# for the test build, whose test proves that its scenarios run apart.
add_executable(apply_bench "${CMAKE_CURRENT_LIST_DIR}/apply_bench.cpp")
target_link_libraries(apply_bench PRIVATE updater_core)
target_link_options(apply_bench PRIVATE -municode -static -static-libgcc -static-libstdc++)
