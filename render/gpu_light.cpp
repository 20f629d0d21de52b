/*
 * Sanitises a GpuLight in place, field by field, against the defaults of a default-constructed
 * one.
 */
#include "render/gpu_light.h"

#include "sim/solver_records.h"

namespace qh::render {

void replace_non_finite(GpuLight& light) {
    using sim::replace_non_finite;
    const GpuLight d;
    replace_non_finite(light.position, d.position);
    // The direction goes through the direction helper as a whole, not per component.
    sim::replace_non_finite_direction(light.direction, d.direction);
    replace_non_finite(light.color, d.color);
    replace_non_finite(light.intensity, d.intensity);
    replace_non_finite(light.range, d.range);
    replace_non_finite(light.inner_cone, d.inner_cone);
    replace_non_finite(light.outer_cone, d.outer_cone);
    replace_non_finite(light.shadow_weight, d.shadow_weight);
}

}  // namespace qh::render
