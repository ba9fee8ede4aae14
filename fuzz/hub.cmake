# Release-notes feed and Markdown subset.
target_compile_options(hub_text PRIVATE -fsanitize=fuzzer-no-link,address,undefined)

add_fuzzer(fuzz_changelog fuzz_changelog.cc)
target_link_libraries(fuzz_changelog PRIVATE hub_text)
add_fuzzer(fuzz_markdown fuzz_markdown.cc)
target_link_libraries(fuzz_markdown PRIVATE hub_text)
