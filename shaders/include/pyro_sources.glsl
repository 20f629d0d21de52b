// The sources of the gas step, written after the CPU solver's formulas so that both
// backends make the same smoke: the value noise on the float32 sine hash and the
// curl noise built from it (sim/pyro/noise.cpp), the emitter shapes with their
// normalised distance and the kill boxes (sim/pyro/cpu_emission.cpp), and the eleven
// force-field types with their radial weights, damping and clamp
// (sim/pyro/force_fields.cpp). The order of the float operations follows the CPU code;
// sin may differ from the host's in the last bits, so the noise does too.
#ifndef QH_PYRO_SOURCES_GLSL
#define QH_PYRO_SOURCES_GLSL

#include "solver_records.glsl"

// ---- Noise

// fract(sin(dot(k, (127.1, 311.7, 74.7))) * 43758.5453) in 32-bit floats; the
// constant rounds to 43758.546875 as it does on the host.
float lattice_hash(vec3 corner) {
    float phase = corner.x * 127.1 + corner.y * 311.7 + corner.z * 74.7;
    float s = sin(phase) * 43758.5453;
    return s - floor(s);
}

float noise_mix(float a, float b, float t) { return a * (1.0 - t) + b * t; }

// Smooth value noise in [-1, 1]: corner hashes blended with smoothstep weights
// along x, then y, then z.
float value_noise(vec3 p) {
    vec3 c = floor(p);
    vec3 f = p - c;
    vec3 w = f * f * (3.0 - 2.0 * f);
    float h000 = lattice_hash(c);
    float h001 = lattice_hash(c + vec3(1.0, 0.0, 0.0));
    float h010 = lattice_hash(c + vec3(0.0, 1.0, 0.0));
    float h011 = lattice_hash(c + vec3(1.0, 1.0, 0.0));
    float h100 = lattice_hash(c + vec3(0.0, 0.0, 1.0));
    float h101 = lattice_hash(c + vec3(1.0, 0.0, 1.0));
    float h110 = lattice_hash(c + vec3(0.0, 1.0, 1.0));
    float h111 = lattice_hash(c + vec3(1.0, 1.0, 1.0));
    float x00 = noise_mix(h000, h001, w.x);
    float x10 = noise_mix(h010, h011, w.x);
    float x01 = noise_mix(h100, h101, w.x);
    float x11 = noise_mix(h110, h111, w.x);
    float y0 = noise_mix(x00, x10, w.y);
    float y1 = noise_mix(x01, x11, w.y);
    return 2.0 * noise_mix(y0, y1, w.z) - 1.0;
}

// Central difference of value_noise(p + offset) along one axis, half-width 0.05.
float noise_derivative(vec3 p, vec3 offset, int axis) {
    vec3 step = vec3(0.0);
    step[axis] = 0.05;
    return (value_noise((p + step) + offset) - value_noise((p - step) + offset)) * 10.0;
}

// Curl of the potential (C, B, A) of three offset value noises.
vec3 curl_noise(vec3 p) {
    const vec3 offset_a = vec3(13.9, 61.3, 29.1);
    const vec3 offset_b = vec3(43.1, 19.7, 7.3);
    float a_y = noise_derivative(p, offset_a, 1);
    float a_x = noise_derivative(p, offset_a, 0);
    float b_z = noise_derivative(p, offset_b, 2);
    float b_x = noise_derivative(p, offset_b, 0);
    float c_z = noise_derivative(p, vec3(0.0), 2);
    float c_y = noise_derivative(p, vec3(0.0), 1);
    return vec3(a_y - b_z, c_z - a_x, b_x - c_y);
}

// ---- Emitter shapes and kill boxes

const int SHAPE_SPHERE = 0;
const int SHAPE_BOX = 1;
const int SHAPE_CYLINDER = 2;
const int SHAPE_CONE = 3;
const int SHAPE_TORUS = 4;

// Nearest integer of the shape value; anything else (NaN included) is a torus.
int emitter_shape(float shape) {
    float k = floor(shape + 0.5);
    if (k >= 0.0 && k <= 3.0) return int(k);
    return SHAPE_TORUS;
}

// Normalised distance of offset d from the emitter's centre (0 at the core, 1 at
// the surface); false outside the shape.
bool emitter_shape_distance(GpuEmitter e, vec3 d, out float I) {
    I = 0.0;
    float hx = max(1e-4, e.half_extents.x);
    float hy = max(1e-4, e.half_extents.y);
    float hz = max(1e-4, e.half_extents.z);
    float r = e.radius;
    int shape = emitter_shape(e.shape);
    if (shape == SHAPE_SPHERE) {
        float R = max(1e-4, r);
        float len = sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (!(len < R)) return false;
        float q = len / R;
        I = q * q;
        return true;
    }
    if (shape == SHAPE_BOX) {
        return abs(d.x) < hx && abs(d.y) < hy && abs(d.z) < hz;
    }
    if (shape == SHAPE_CYLINDER) {
        float rr = max(max(hx, r), 1e-4);
        float a = sqrt(d.x * d.x + d.y * d.y) / rr;
        float b = abs(d.z) / hz;
        if (!(a < 1.0 && b < 1.0)) return false;
        float m = max(a, b);
        I = m * m;
        return true;
    }
    if (shape == SHAPE_CONE) {
        float t = (hz + d.z) / (2.0 * hz);
        if (!(t >= 0.0 && t <= 1.0)) return false;
        float rc = (1.0 - 0.92 * t) * max(r, hx);
        float a = sqrt(d.x * d.x + d.y * d.y) / max(0.001, rc);
        if (!(a < 1.0)) return false;
        I = a * a;
        return true;
    }
    float ring = max(0.65 * r, 0.72 * hx);
    float radial = sqrt(d.x * d.x + d.y * d.y) - ring;
    float a = sqrt(d.z * d.z + radial * radial) / max(1e-4, max(0.25 * r, hz));
    if (!(a < 1.0)) return false;
    I = a * a;
    return true;
}

// 1 - I, 0 outside the shape.
float emitter_weight(GpuEmitter e, vec3 d) {
    float I;
    if (!emitter_shape_distance(e, d, I)) return 0.0;
    return 1.0 - I;
}

const uint FORCE_WIND = 0u;
const uint FORCE_VORTEX = 1u;
const uint FORCE_CURL_TURBULENCE = 2u;
const uint FORCE_ATTRACTOR = 3u;
const uint FORCE_GRAVITY = 4u;
const uint FORCE_DRAG = 5u;
const uint FORCE_TWIST = 6u;
const uint FORCE_TOROIDAL = 7u;
const uint FORCE_LINE = 8u;
const uint FORCE_VECTOR_FIELD = 9u;
const uint FORCE_KILL_BOX = 10u;

// Half sizes are falloff, frequency and swirl, each max(0.05, radius) when not
// above 0.001.
bool kill_box_contains(GpuForceField f, vec3 p) {
    float fallback = max(0.05, f.radius);
    float hx = f.falloff > 0.001 ? f.falloff : fallback;
    float hy = f.frequency > 0.001 ? f.frequency : fallback;
    float hz = f.swirl > 0.001 ? f.swirl : fallback;
    return abs(p.x - f.position.x) <= hx && abs(p.y - f.position.y) <= hy && abs(p.z - f.position.z) <= hz;
}

// ---- Force fields

const float MAX_FORCE_FIELD_ACCELERATION = 120.0;

float falloff_weight(float dist, float R, float falloff) {
    if (R >= 50.0) return 1.0;
    return pow(clamp(1.0 - dist / R, 0.0, 1.0), max(0.25, falloff));
}

vec3 field_contribution(GpuForceField f, vec3 d, float dist, float R, float Wt, vec3 a, vec3 x, vec3 u, float t) {
    float S = f.strength;
    uint type = f.type;
    if (type == FORCE_WIND || type == FORCE_GRAVITY) return Wt * S * a;
    if (type == FORCE_VORTEX) {
        float h = dot(d, a);
        vec3 r = d - h * a;
        float rho = length(r);
        float core = max(0.06, 0.12 * R);
        float sw = rho / (core + rho);
        vec3 tangent = vec3(0.0), pull = vec3(0.0);
        if (rho > 1e-4) {
            vec3 rh = r / rho;
            tangent = cross(a, rh);
            pull = -rh * 0.22 * abs(S) * sw;
        }
        float lift = abs(S) * f.swirl * (1.0 - 0.35 * sw);
        return Wt * (sw * S * tangent + pull + lift * a);
    }
    if (type == FORCE_CURL_TURBULENCE) {
        float fr = max(0.1, f.frequency);
        return Wt * S * curl_noise(vec3(fr * x.x, fr * x.y, fr * x.z - 0.65 * t));
    }
    if (type == FORCE_ATTRACTOR) {
        float core = max(0.05, 0.08 * R);
        vec3 dir = dist > 1e-4 ? -d / dist : vec3(0.0);
        return Wt * S * (dist / (core + dist)) * dir;
    }
    if (type == FORCE_DRAG) {
        float k = clamp(0.35 * Wt * abs(S), 0.0, 14.0);
        return -k * u;
    }
    if (type == FORCE_TWIST) {
        float h = dot(d, a);
        vec3 r = d - h * a;
        float rho = length(r);
        vec3 tangent = rho > 1e-4 ? cross(a, r / rho) : vec3(0.0);
        float q = clamp(h / max(0.1, 0.5 * R), -1.57, 1.57);
        return Wt * S * sin(max(0.5, f.frequency) * q) * tangent;
    }
    if (type == FORCE_TOROIDAL) {
        float h = dot(d, a);
        vec3 r = d - h * a;
        float rho = length(r);
        vec3 rh = rho > 1e-4 ? r / rho : vec3(1.0, 0.0, 0.0);
        float ring = max(0.12, 0.42 * R);
        vec3 q = d - ring * rh;
        float sigma = length(q);
        vec3 ta = cross(a, rh);
        vec3 dir = sigma > 1e-4 ? cross(ta, q / sigma) : a;
        float g = exp(-(sigma * sigma) / max(0.01, 0.45 * ring * ring));
        return Wt * S * g * dir;
    }
    if (type == FORCE_LINE) {
        float h = clamp(dot(d, a), -0.5 * R, 0.5 * R);
        vec3 q = d - h * a;
        float sigma = length(q);
        vec3 pull = sigma > 1e-4 ? -q / sigma : vec3(0.0);
        return Wt * (abs(S) * f.swirl * pull + 0.65 * S * a);
    }
    if (type == FORCE_VECTOR_FIELD) {
        float k = 3.1415927 * max(0.5, f.frequency);
        float A = k * d.x + a.x * t;
        float B = k * d.y + a.y * t;
        float C = k * d.z + a.z * t;
        return Wt * S * vec3(cos(C) * sin(B), cos(A) * sin(C), sin(A) * cos(B));
    }
    return vec3(0.0);  // kill boxes act in the emission pass; unknown types add nothing
}

float limit_acceleration(float v) {
    if (isnan(v)) return 0.0;
    return clamp(v, -MAX_FORCE_FIELD_ACCELERATION, MAX_FORCE_FIELD_ACCELERATION);
}

// Acceleration at x for velocity u at time t from the first `count` records: each
// enabled record adds its field and 0.005 u of damping (at most 0.05 u in all);
// every component is clamped to +-120 and a NaN component becomes 0.
vec3 force_field_acceleration(GpuForceFieldBuf fields, uint count, vec3 x, vec3 u, float t) {
    vec3 F = vec3(0.0);
    uint enabled_count = 0u;
    for (uint i = 0u; i < count; ++i) {
        GpuForceField f = fields.v[i];
        if (!record_enabled(f.enabled)) continue;
        enabled_count += 1u;
        vec3 d = x - f.position;
        float dist = length(d);
        float R = max(1e-4, f.radius);
        float Wt = falloff_weight(dist, R, f.falloff);
        if (!(Wt > 1e-4)) continue;
        float axis_length2 = dot(f.axis, f.axis);
        vec3 a = axis_length2 > 1e-6 ? f.axis / sqrt(axis_length2) : vec3(0.0);
        F += field_contribution(f, d, dist, R, Wt, a, x, u, t);
    }
    float damping = clamp(0.005 * float(enabled_count), 0.0, 0.05);
    vec3 result = F - damping * u;
    return vec3(limit_acceleration(result.x), limit_acceleration(result.y), limit_acceleration(result.z));
}

#endif
