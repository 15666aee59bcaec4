// Small double-precision vector and matrices of the ocean kit.
#pragma once

namespace Triton
{
    struct Vector3
    {
        double x = 0.0, y = 0.0, z = 0.0;
        Vector3() = default;
        Vector3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    };

    /// Row-major: elem[row][column].
    struct Matrix3
    {
        double elem[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    };

    /// Row-major: elem[row][column].
    struct Matrix4
    {
        double elem[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    };
}
