# Migration 1 (the baseline schema) in a library of its own: it is built
# from the model's table-definition types, which the rest of migrate does
# not need. Included from src/migrate/CMakeLists.txt.
add_library(wk_migrate1 STATIC ${CMAKE_CURRENT_LIST_DIR}/migrate1.cpp)
target_include_directories(wk_migrate1 PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_compile_options(wk_migrate1 PRIVATE ${WK_WARNINGS})
target_link_libraries(wk_migrate1 PUBLIC wk_model wk_database)
