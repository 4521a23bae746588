#pragma once
// Arguments whose exact exponential lies within 2^-24 units in the last
// place of a midpoint between two adjacent doubles, or closer, and the
// correctly rounded result. Found by tests/find_hard_exp.cpp (MPFR at 400
// bits): the closest of 10^8 random arguments in each range, and the
// neighbours of 2^-53 and -2^-54.

struct ExpHardCase {
  double x;
  double y;  // exp(x) rounded to nearest
};

inline constexpr ExpHardCase EXP_HARD_CASES[] = {
    // fit range
    {-0x1.688bb5ed058bp+6, 0x1.f235ca815be18p-131},  // -90.136436179602924, 2^-31.4 ulp from a midpoint
    {-0x1.04e984783931p+5, 0x1.edd81809e016p-48},  // -32.614022197003692, 2^-25.4 ulp from a midpoint
    {-0x1.c71751ff7438fp+8, 0x1.5bda61cc37a67p-657},  // -455.09109493815862, 2^-25.0 ulp from a midpoint
    {-0x1.8f1a5f7aae21ep+8, 0x1.295b704a2ad6fp-576},  // -399.10301939727094, 2^-24.9 ulp from a midpoint
    {0x1.419cc5951308p+6, 0x1.fefd536183925p+115},  // 80.403097466742111, 2^-24.5 ulp from a midpoint
    {-0x1.6fdc9a33409acp+8, 0x1.387fd5e5e800dp-531},  // -367.86172790839441, 2^-24.3 ulp from a midpoint
    {-0x1.b3743c6dcfc8p+3, 0x1.4a5c15d099ee8p-20},  // -13.607938971019621, 2^-24.2 ulp from a midpoint
    {-0x1.10300d4bce4a4p+7, 0x1.93f63f42bf2afp-197},  // -136.09385144131841, 2^-24.0 ulp from a midpoint
    // fit range, the bulk
    {-0x1.5a7e74061748p-1, 0x1.043bbadd7823dp-1},  // -0.67674601148941349, 2^-27.7 ulp from a midpoint
    {-0x1.3aa1e5b72b29ap+4, 0x1.8c3348cdf9906p-29},  // -19.66452571439968, 2^-26.4 ulp from a midpoint
    {-0x1.af3b5673fd99cp+3, 0x1.78f4a8fc0b3dfp-20},  // -13.475993372482485, 2^-25.5 ulp from a midpoint
    {-0x1.cc32c76f4a8bfp+4, 0x1.6b33f54b22a16p-42},  // -28.762397227030984, 2^-25.0 ulp from a midpoint
    {-0x1.444d2fcf04052p+4, 0x1.b1012ff4c380ep-30},  // -20.268844422011462, 2^-24.6 ulp from a midpoint
    {-0x1.2a51a4923ab18p+3, 0x1.76f1321deac49p-14},  // -9.3224661689796875, 2^-24.5 ulp from a midpoint
    {-0x1.0a211c6eef244p+4, 0x1.00a0aaa289484p-24},  // -16.633083756767761, 2^-24.3 ulp from a midpoint
    {-0x1.12022420cd46ep+3, 0x1.90bf243cfd36fp-13},  // -8.5627613678609258, 2^-24.3 ulp from a midpoint
    // subnormal results
    {-0x1.714c8a899ddabp+9, 0x0.0000000000158p-1022},  // -738.59797783096053, 2^-26.4 ulp from a midpoint
    {-0x1.71bd888eddabfp+9, 0x0.000000000008fp-1022},  // -739.48072992156801, 2^-26.0 ulp from a midpoint
    {-0x1.68277e657a442p+9, 0x0.0000708d0b659p-1022},  // -720.30854481191659, 2^-25.3 ulp from a midpoint
    {-0x1.6b010817d00d8p+9, 0x0.000000607449fp-1022},  // -726.00805947932076, 2^-25.3 ulp from a midpoint
    {-0x1.727abb005e8c2p+9, 0x0.0000000000021p-1022},  // -740.95883183113642, 2^-25.0 ulp from a midpoint
    {-0x1.69373656e696dp+9, 0x0.00000d78cd935p-1022},  // -722.43134580859407, 2^-24.7 ulp from a midpoint
    {-0x1.6a2f49835c3cfp+9, 0x0.000001f08e79ep-1022},  // -724.36943094257174, 2^-24.5 ulp from a midpoint
    {-0x1.684c23bd7be1ap+9, 0x0.00005487c25cep-1022},  // -720.59484070347685, 2^-24.5 ulp from a midpoint
    // near overflow
    {0x1.5f55e0b5a2c3bp+9, 0x1.ab8566593c5dap+1013},  // 702.67092009017449, 2^-27.8 ulp from a midpoint
    {0x1.6103f3facc09ap+9, 0x1.809c41651c35ep+1018},  // 706.03088316881917, 2^-27.3 ulp from a midpoint
    {0x1.5f639d08dc721p+9, 0x1.dbf3444044ed4p+1013},  // 702.7782298160929, 2^-26.4 ulp from a midpoint
    {0x1.62a449f34d6ccp+9, 0x1.36ca535a34977p+1023},  // 709.28350678711422, 2^-25.1 ulp from a midpoint
    {0x1.628a40e2677fcp+9, 0x1.fb2dd3e1dfea6p+1022},  // 709.08010511449493, 2^-24.6 ulp from a midpoint
    {0x1.5ffe10f74cb74p+9, 0x1.8db191cf1fb2p+1015},  // 703.98489276166811, 2^-24.5 ulp from a midpoint
    {0x1.60bdf6dcce48p+9, 0x1.bd3ae0139f07cp+1017},  // 705.48409614631964, 2^-24.5 ulp from a midpoint
    {0x1.627e5cc1e4801p+9, 0x1.ce2f49f79058ap+1022},  // 708.9872057309841, 2^-24.4 ulp from a midpoint
    // small arguments
    {0x1.410545dd6ca33p-17, 0x1.0000a082d5409p+0},  // 9.5671593339552264e-06, 2^-26.4 ulp from a midpoint
    {-0x1.0921cb35b97cdp-8, 0x1.fdeecea1dcbb5p-1},  // -0.004045593368322953, 2^-26.1 ulp from a midpoint
    {0x1.2066532bb1999p-27, 0x1.000000240cca6p+0},  // 8.3935361641879019e-09, 2^-25.5 ulp from a midpoint
    {0x1.1f8450168b07dp-24, 0x1.0000011f8450cp+0},  // 6.6942732559237105e-08, 2^-25.2 ulp from a midpoint
    {0x1.fde7e2915f46dp-20, 0x1.00001fde8024ep+0},  // 1.8995471332266365e-06, 2^-25.0 ulp from a midpoint
    {0x1.64ac01fc1e24ep-30, 0x1.0000000592b01p+0},  // 1.2975648325161383e-09, 2^-24.6 ulp from a midpoint
    {0x1.d219fffffc29ep-38, 0x1.0000000007487p+0},  // 6.6237015872034528e-12, 2^-24.5 ulp from a midpoint
    {-0x1.6ee5d80083838p-33, 0x1.fffffffe911a2p-1},  // -1.6684581495567632e-10, 2^-24.2 ulp from a midpoint
    // around 2^-53 and -2^-54, where exp(x) = 1 + x + x^2/2 + ...
    {0x1.ffffffffffffdp-54, 0x1p+0},  // 1.1102230246251562e-16, 2^-52.7 ulp from a midpoint
    {0x1.ffffffffffffep-54, 0x1p+0},  // 1.1102230246251563e-16, 2^-53.4 ulp from a midpoint
    {0x1.fffffffffffffp-54, 0x1p+0},  // 1.1102230246251564e-16, 2^-55.0 ulp from a midpoint
    {0x1p-53, 0x1.0000000000001p+0},  // 1.1102230246251565e-16, 2^-55.0 ulp from a midpoint
    {0x1.0000000000001p-53, 0x1.0000000000001p+0},  // 1.1102230246251568e-16, 2^-52.7 ulp from a midpoint
    {0x1.0000000000002p-53, 0x1.0000000000001p+0},  // 1.110223024625157e-16, 2^-51.8 ulp from a midpoint
    {0x1.0000000000003p-53, 0x1.0000000000001p+0},  // 1.1102230246251573e-16, 2^-51.3 ulp from a midpoint
    {-0x1.ffffffffffffdp-55, 0x1p+0},  // -5.5511151231257809e-17, 2^-52.3 ulp from a midpoint
    {-0x1.ffffffffffffep-55, 0x1p+0},  // -5.5511151231257815e-17, 2^-52.8 ulp from a midpoint
    {-0x1.fffffffffffffp-55, 0x1p+0},  // -5.5511151231257821e-17, 2^-53.7 ulp from a midpoint
    {-0x1p-54, 0x1p+0},  // -5.5511151231257827e-17, 2^-56.0 ulp from a midpoint
    {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1},  // -5.5511151231257839e-17, 2^-53.2 ulp from a midpoint
    {-0x1.0000000000002p-54, 0x1.fffffffffffffp-1},  // -5.5511151231257852e-17, 2^-52.1 ulp from a midpoint
    {-0x1.0000000000003p-54, 0x1.fffffffffffffp-1},  // -5.5511151231257864e-17, 2^-51.5 ulp from a midpoint
};
