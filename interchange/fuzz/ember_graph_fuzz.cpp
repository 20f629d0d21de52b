// Arbitrary bytes read as a project and imported into the simulation graph: never a
// crash, one graph node per project node, finite vectors, and at most the capped
// number of links.
#include "interchange/ember_graph.h"
#include "io/project/ember_file.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qh::io::EmberProject project;
    if (!qh::io::decode_ember(data, size, project, nullptr)) return 0;
    project.source_folder = "/projects";
    qh::nodes::SimGraph graph;
    qh::io::ember_to_sim_graph(project, graph);
    if (graph.nodes.size() != project.nodes.size() || graph.links.size() > size_t(qh::io::kEmberMaxImportedLinks))
        std::abort();
    for (const qh::nodes::SimNode& node : graph.nodes) {
        if (!finite(node.position) || !finite(node.extents) || !finite(node.direction) || !finite(node.color) ||
            !std::isfinite(node.editor_pos.x) || !std::isfinite(node.editor_pos.y) || !std::isfinite(node.strength))
            std::abort();
    }
    // And back: the export of whatever was imported always writes.
    qh::io::EmberProject exported;
    qh::io::sim_graph_to_ember(graph, exported);
    std::string bytes;
    if (!qh::io::encode_ember(exported, bytes, nullptr)) std::abort();
    return 0;
}
