// Animated surface patterns of the water shading, driven by the liquid velocity:
//
//   qh_flow_voronoi_foam    foam lines along Voronoi cell edges carried by the flow
//   qh_flow_advect_normal   a normal perturbed by flowing noise ripples
//
// Both use two texture phases half a cycle apart, each carried along the velocity and
// reset when its weight is zero, so the pattern flows without stretching without end.
#ifndef QH_STYLIZED_WATER_GLSL
#define QH_STYLIZED_WATER_GLSL

vec2 qhw_hash22(vec2 p) {
    vec3 q = fract(vec3(p.xyx) * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yzx + 33.33);
    return fract((q.xx + q.yz) * q.zy);
}

float qhw_hash12(vec2 p) {
    vec3 q = fract(vec3(p.xyx) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

// Distance between the nearest and the second-nearest feature point: 0 on cell edges.
float qhw_voronoi_edge(vec2 p) {
    vec2 cell = floor(p);
    vec2 f = fract(p);
    float d1 = 8.0;
    float d2 = 8.0;
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            vec2 g = vec2(float(i), float(j));
            vec2 r = g + qhw_hash22(cell + g) - f;
            float d = dot(r, r);
            if (d < d1) {
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    return sqrt(d2) - sqrt(d1);
}

float qhw_value_noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 w = f * f * (3.0 - 2.0 * f);
    float a = qhw_hash12(i);
    float b = qhw_hash12(i + vec2(1.0, 0.0));
    float c = qhw_hash12(i + vec2(0.0, 1.0));
    float d = qhw_hash12(i + vec2(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float qhw_ripples(vec2 p) {
    return qhw_value_noise(p) * 0.65 + qhw_value_noise(p * 2.3 + vec2(5.2, 1.3)) * 0.35;
}

// Phase offsets and the weight of the first phase for time t.
vec3 qhw_flow_phases(float t) {
    float phase0 = fract(t * 0.25);
    float phase1 = fract(t * 0.25 + 0.5);
    return vec3(phase0, phase1, 1.0 - abs(2.0 * phase0 - 1.0));
}

// The horizontal flow offset per unit phase; very fast flow is capped so the pattern
// stays readable.
vec2 qhw_flow_offset(vec3 vel) {
    vec2 v = vel.xy;
    float speed = length(v);
    if (!(speed < 1e6)) {
        return vec2(0.0);
    }
    return (speed > 4.0) ? v * (4.0 / speed) : v;
}

float qh_flow_voronoi_foam(vec3 wpos, vec3 vel, float time, float scale) {
    float s = max(scale, 0.05);
    vec3 ph = qhw_flow_phases(mod(time, 4000.0));
    vec2 flow = qhw_flow_offset(vel) * 0.6;
    vec2 base = wpos.xy * s + vec2(wpos.z * 0.37 * s);
    float e0 = qhw_voronoi_edge(base - flow * ph.x * s);
    float e1 = qhw_voronoi_edge(base - flow * ph.y * s + vec2(0.37, 0.71));
    float edge = mix(e1, e0, ph.z);
    return 1.0 - smoothstep(0.02, 0.2, edge);
}

vec3 qh_flow_advect_normal(vec3 wpos, vec3 n, vec3 vel, float time, float strength, float scale) {
    float len = length(n);
    vec3 nn = (len > 1e-6) ? n / len : vec3(0.0, 0.0, 1.0);
    float s = max(scale, 0.05);
    vec3 ph = qhw_flow_phases(mod(time, 4000.0));
    vec2 flow = qhw_flow_offset(vel) * 0.5;
    vec2 p0 = wpos.xy * s - flow * ph.x * s;
    vec2 p1 = wpos.xy * s - flow * ph.y * s + vec2(3.7, 1.9);
    const float eps = 0.05;
    vec2 g0 = vec2(qhw_ripples(p0 + vec2(eps, 0.0)) - qhw_ripples(p0 - vec2(eps, 0.0)),
                   qhw_ripples(p0 + vec2(0.0, eps)) - qhw_ripples(p0 - vec2(0.0, eps)));
    vec2 g1 = vec2(qhw_ripples(p1 + vec2(eps, 0.0)) - qhw_ripples(p1 - vec2(eps, 0.0)),
                   qhw_ripples(p1 + vec2(0.0, eps)) - qhw_ripples(p1 - vec2(0.0, eps)));
    vec2 g = mix(g1, g0, ph.z) / (2.0 * eps);
    vec3 tangent = normalize(abs(nn.z) < 0.95 ? cross(vec3(0.0, 0.0, 1.0), nn) : cross(vec3(0.0, 1.0, 0.0), nn));
    vec3 bitangent = cross(nn, tangent);
    vec3 bent = nn - clamp(strength, 0.0, 4.0) * 0.35 * (tangent * g.x + bitangent * g.y);
    float bent_len = length(bent);
    return (bent_len > 1e-6) ? bent / bent_len : nn;
}

#endif
