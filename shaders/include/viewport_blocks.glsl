// The viewport grid's blocks; the C++ twin is app/viewport_blocks.h.

// Binding 1 of the composite set, one copy per frame slot (16 bytes).
struct CompositeUniform {
    float show_skybox;    // offset 0: 1 draws the environment behind the floor
    float ibl_intensity;  // offset 4
    float hdri_rotation;  // offset 8, radians
    float sky_exposure;   // offset 12
};

// The grid's push constants (144 bytes, fragment stage). The eye is declared as
// scalars so that the extent sits at 140 as on the host.
struct GridPush {
    mat4 inverse_view_proj;  // offset 0
    mat4 view_proj;          // offset 64
    float eye_x;             // offset 128
    float eye_y;
    float eye_z;
    float extent;            // offset 140
};
