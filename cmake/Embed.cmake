# Embeds data files into a static library. Each file becomes a byte array in a generated source;
# tessavane::embedded::find(name) (core/src/embedded.hpp) returns a file's bytes by its file name.
set(EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(embed_files target outdir)
  set(sources)
  set(decls "")
  set(entries "")
  set(index 0)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    set(out ${outdir}/embed_${index}.cpp)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=embed_${index} -P ${EMBED_SCRIPT}
      DEPENDS ${file} ${EMBED_SCRIPT} VERBATIM)
    list(APPEND sources ${out})
    string(APPEND decls "extern const unsigned char embed_${index}[]; extern const std::size_t embed_${index}_size;\n")
    string(APPEND entries "    {\"${name}\", embed_${index}, &embed_${index}_size},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(index_src ${outdir}/embed_index.cpp)
  file(WRITE ${index_src}.in
"#include \"core/src/embedded.hpp\"
#include <cstddef>
namespace tessavane::embedded {
${decls}
namespace {
struct Entry { const char* name; const unsigned char* data; const std::size_t* size; };
const Entry ENTRIES[] = {
${entries}    {nullptr, nullptr, nullptr},
};
}
std::optional<std::string_view> find(std::string_view name) {
    for (const Entry* e = ENTRIES; e->name != nullptr; ++e) {
        if (name == e->name) {
            return std::string_view(reinterpret_cast<const char*>(e->data), *e->size);
        }
    }
    return std::nullopt;
}
}
")
  configure_file(${index_src}.in ${index_src} COPYONLY)
  add_library(${target} STATIC ${sources} ${index_src})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()
