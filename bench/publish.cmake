# The publisher's benchmarks: publish_bench measures chunk blob compression by
# DEFLATE level and kind of content; the end-to-end run over a generated game
# is bench/publish.sh.
if(TARGET gen_game_lib)
  add_executable(publish_bench ${CMAKE_CURRENT_LIST_DIR}/publish_bench.cc)
  target_link_libraries(publish_bench PRIVATE manifest gen_game_lib project_warnings benchmark::benchmark)
endif()
