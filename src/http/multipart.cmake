# The multipart/form-data parser: no Beast, so it builds and fuzzes on its own.
add_library(wk_http_multipart STATIC ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp)
target_include_directories(wk_http_multipart PUBLIC "${PROJECT_SOURCE_DIR}/src")
target_compile_options(wk_http_multipart PRIVATE ${WK_WARNINGS})
target_link_libraries(wk_http_multipart PUBLIC wk_core)

wk_test(multipart_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart_test.cpp DEPS wk_http_multipart)
