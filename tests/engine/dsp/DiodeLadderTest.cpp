/*
 * Checks qvp::DiodeLadder sample by sample against a dense solve of the same step. ReferenceLadder
 * takes the ladder's hpA and hpB after setRate. For each sample it guesses the four stage outputs,
 * linearises each padeTanh around that guess, and solves the stages and u as one 5 x 5 system,
 * repeating for the iteration count. The test feeds both the same noisy square wave for several g,
 * k and iteration counts. It requires agreement within 1e-9 and finite ladder state.
 */
#include "tests/engine/FlushDenormals.h"
#include "engine/dsp/DiodeLadder.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace
{
// Plain model of the ladder step: the same linearisation, solved as a dense
// 5 x 5 system (y1..y4, u) by Gaussian elimination with pivoting.
struct ReferenceLadder
{
    double hpA, hpB;
    // s holds the integrator states, updated as 2e - s; hp is a one-pole-tracked copy of the last
    // stage output that the feedback subtracts.
    double s[4] = {}, hp = 0.0;
    // The last three outputs of each stage feed the extrapolated guess.
    double y[4] = {}, y1[4] = {}, y2[4] = {};

    double process(double u0, double g, double k, int iterations)
    {
        double e[4];
        // Below g 0.4375 the guess extrapolates quadratically: outputs 0.1, 0.2, 0.3 (oldest
        // first) give 3*0.3 - 3*0.2 + 0.1 = 0.4.
        for (int i = 0; i < 4; ++i)
            e[i] = g < 0.4375 ? 3.0 * y[i] - 3.0 * y1[i] + y2[i] : y[i];
        // The requested iteration count applies only below g 0.1419; otherwise exactly two passes
        // run.
        const int n = g < 0.1419 ? iterations : 2;
        const double v = 0.5 * g, kh = k * hpA;
        double u = u0 - kh * (e[3] - hp);
        for (int it = 0; it < n; ++it)
        {
            const double p[5] = {u, e[0] - e[1], e[1] - e[2], e[2] - e[3], e[3]};
            double a[5], b[5];
            for (int i = 0; i < 5; ++i)
            {
                const double t = qvp::padeTanh(p[i]);
                b[i] = 1.0 - t * t;
                // t = a + b*p, so the line a + b*x meets padeTanh at the guess with slope 1 - t
                // squared.
                a[i] = t - b[i] * p[i];
            }
            // Rows: stage equations, then the feedback. Columns y1..y4, u.
            double m[5][6] = {};
            m[0][0] = 1.0 + g * b[1]; m[0][1] = -g * b[1]; m[0][4] = -g * b[0]; m[0][5] = s[0] + g * (a[0] - a[1]);
            m[1][0] = -v * b[1]; m[1][1] = 1.0 + v * (b[1] + b[2]); m[1][2] = -v * b[2]; m[1][5] = s[1] + v * (a[1] - a[2]);
            m[2][1] = -v * b[2]; m[2][2] = 1.0 + v * (b[2] + b[3]); m[2][3] = -v * b[3]; m[2][5] = s[2] + v * (a[2] - a[3]);
            m[3][2] = -v * b[3]; m[3][3] = 1.0 + v * (b[3] + b[4]); m[3][5] = s[3] + v * (a[3] - a[4]);
            // This row reads u + kh*y4 = u0 + kh*hp, which is u0 minus kh times the last stage's
            // distance from hp.
            m[4][3] = kh; m[4][4] = 1.0; m[4][5] = u0 + kh * hp;
            for (int c = 0; c < 5; ++c)
            {
                int piv = c;
                for (int r = c + 1; r < 5; ++r)
                    if (std::fabs(m[r][c]) > std::fabs(m[piv][c]))
                        piv = r;
                std::swap(m[c], m[piv]);
                // Rows above the pivot are cleared too, so the left block ends diagonal and each
                // unknown is read off by one division.
                for (int r = 0; r < 5; ++r)
                    if (r != c)
                    {
                        const double f = m[r][c] / m[c][c];
                        for (int j = c; j < 6; ++j)
                            m[r][j] -= f * m[c][j];
                    }
            }
            for (int i = 0; i < 4; ++i)
                e[i] = m[i][5] / m[i][i];
            u = m[4][5] / m[4][4];
        }
        for (int i = 0; i < 4; ++i)
        {
            y2[i] = y1[i];
            y1[i] = y[i];
            y[i] = e[i];
            s[i] = 2.0 * e[i] - s[i];
        }
        hp += 2.0 * hpB * (e[3] - hp);
        return e[3];
    }
};

TEST(DiodeLadder, MatchesThePlainModelAcrossCoefficientsAndIterations)
{
    qvp::test::FlushDenormals ftz;
    const struct
    {
        double g, k;
        int iterations;
    } cases[] = {{0.02, 0.0, 1}, {0.1, 12.0, 1}, {0.1, 12.0, 2}, {0.3, 17.2, 1}, {0.9, 17.2, 1}, {1.03, 8.0, 2}};
    for (const auto& c : cases)
    {
        qvp::DiodeLadder ladder;
        ladder.setRate(192000.0, 130.0);
        ReferenceLadder ref{ladder.hpA, ladder.hpB};
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> noise(-1.5, 1.5);
        double worst = 0.0;
        for (int i = 0; i < 4000; ++i)
        {
            // A square wave with a period of 200 samples, plus noise of up to ±0.45.
            const double x = (i % 200 < 100 ? 1.0 : -1.0) + 0.3 * noise(rng);
            const double a = ladder.process(x, c.g, c.k, c.iterations);
            const double b = ref.process(x, c.g, c.k, c.iterations);
            worst = std::max(worst, std::fabs(a - b));
        }
        EXPECT_LT(worst, 1e-9) << "g " << c.g << " k " << c.k << " iterations " << c.iterations;
        EXPECT_TRUE(ladder.stateFinite());
    }
}
} // namespace
