/*
 * Shows the gate at work as a scrolling waveform and lets the threshold be dragged on it.
 * rafraichir compares the ring's column count and the parameters with the last ones seen, moves
 * the reduction meter one step and asks for a repaint when something changed. paint then reads the
 * atomics afresh: dessinerColonnes scrolls the kept layer couche and has tracerColonnes draw the
 * new strip, and lines, meter and messages go over it. The zones set by resized serve both drawing
 * and mouse handling. The column count is loaded with acquire before the columns, which are read
 * without a lock.
 */
#include "editeur/editeur.h"


#include <cmath>
#include <cstring>

namespace
{
// Rounding to a tenth of a decibel lets rafraichir ignore smaller moves: -40.04 and -40.0 count as
// the same threshold.
inline float auDixieme (float v) noexcept { return std::round (v / 0.1f) * 0.1f; }

// Maps an amplitude to its share of an 80 dB scale: 1 gives 1, 0.1 is -20 dB and gives 0.75. The
// negated test sends zero, NaN and levels down to -80 dB to 0 before the logarithm is taken.
inline float fraction (float v) noexcept
{
    if (! (v > 0.0001f))
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (v) + 80.0f) / 80.0f);
}
inline float fractionDb (float x) noexcept { return juce::jlimit (0.0f, 1.0f, (x + 80.0f) / 80.0f); }

inline float gainDb (float g) noexcept { return g <= 0.001f ? -60.0f : std::max (20.0f * std::log10 (g), -60.0f); }

juce::String moinsDe (char const* nombre) { return quilmar::francais::moins() + fr (nombre); }

// A 1-pixel rule whose top is y rounded half to even.
void regle (juce::Graphics& g, juce::Rectangle<float> const& zone, float y)
{
    if (zone.getWidth() <= 0.0f)
        return;
    g.fillRect (juce::Rectangle<float> (zone.getX(), (float) std::nearbyint (y), zone.getWidth(), 1.0f));
}
} // namespace

// The initialisers after vue read it, so vue has to be declared before them. bruts is used by
// index elsewhere: 0 threshold, 1 range, 2 hysteresis, 3 key listen, 4 mix, so its order must not
// change. The parameter seuil must exist, because its pointer is dereferenced here.
GateEditor::Ecran::Ecran (Vue v)
    : vue (std::move (v)),
      attachement (*vue.parametres.getParameter ("seuil"), [this] (float) { repaint(); }, nullptr),
      bruts { vue.parametres.getRawParameterValue ("seuil"), vue.parametres.getRawParameterValue ("plage"),
              vue.parametres.getRawParameterValue ("hysteresis"), vue.parametres.getRawParameterValue ("ecoute"),
              vue.parametres.getRawParameterValue ("mix") }
{
}

// For 900 x 360 the plot is 46, 36, 772 x 258 and ends at y 294, the lane starts at 316, and the
// 22 pixels between hold the lane's title. The layer is dropped because it was drawn for the old
// zones.
void GateEditor::Ecran::resized()
{
    const float W = (float) getWidth(), H = (float) getHeight();
    zoneOnde = { 46.0f, 36.0f, W - 128.0f, H - 102.0f };
    zoneGain = { 46.0f, H - 44.0f, W - 128.0f, 30.0f };
    zoneReduction = { W - 50.0f, 36.0f, 14.0f, H - 50.0f };
    couche = {};
}

// Returns whether a repaint was asked for. Each call moves the meter by one step, so its fall and
// its peak hold are counted in calls and their speed follows the caller's rate.
bool GateEditor::Ecran::rafraichir()
{
    auto& affichage = vue.affichage;
    const auto w = affichage.colonnesEcrites.load (std::memory_order_acquire);
    const float s = auDixieme (bruts[0]->load (std::memory_order_relaxed));
    const float pl = auDixieme (bruts[1]->load (std::memory_order_relaxed));
    const float hy = auDixieme (bruts[2]->load (std::memory_order_relaxed));
    const bool ec = bruts[3]->load (std::memory_order_relaxed) > 0.5f;
    const float mx = std::round (bruts[4]->load (std::memory_order_relaxed));

    const bool sale = w != colonnesVues || s != seuil || pl != plage || hy != hysteresis || ec != ecoute || mx != mix;
    colonnesVues = w;
    seuil = s;
    plage = pl;
    hysteresis = hy;
    ecoute = ec;
    mix = mx;

    float r = 0.0f;
    // The strongest reduction of the last six columns. Taking the maximum with 6 first keeps k
    // from going below zero: w = 3 reads columns 0 to 2, w = 100 reads 94 to 99. The mask wraps
    // the index round the ring and needs tailleAnneau to be a power of two.
    for (std::int32_t k = std::max (w, 6) - 6; k < w; ++k)
    {
        const float g = affichage.gainMin[(size_t) (k & (Affichage::tailleAnneau - 1))].load (std::memory_order_relaxed);
        // A gain of 0.1 gives 20 dB; a gain near zero gives 100, which the read-out shows as
        // infinity, and a gain above 1 counts as no reduction.
        r = std::max (r, g <= 0.00001f ? 100.0f : std::max (-20.0f * std::log10 (g), 0.0f));
    }

    const float avant = reductionAffichee;
    // The bar jumps up at once and falls by at most 1 dB a call: from 12 with nothing new it goes
    // to 11. Below 0.05 it snaps to zero, so that the read-out rests.
    reductionAffichee = std::max (reductionAffichee - 1.0f, r);
    if (reductionAffichee < 0.05f)
        reductionAffichee = 0.0f;

    // A new peak is held for 44 calls, and from the 45th it falls by 1 dB a call until the bar
    // meets it, which starts the count again.
    if (reductionAffichee >= creteAffichee)
    {
        creteAffichee = reductionAffichee;
        tenueCrete = 45;
    }
    else if (tenueCrete-- <= 1)
        creteAffichee = std::max (creteAffichee - 1.0f, reductionAffichee);

    if (sale || std::abs (reductionAffichee - avant) > 0.0001f)
    {
        repaint();
        return true;
    }
    return false;
}

// The waveform is mirrored about c, so the threshold has two lines. With c = 165 and h = 129, -40
// dB gives 100.5 and 229.5; at -80 both fall on the centre, at 0 on the plot's edges. The
// parameter is read afresh, so the mouse is tested against its current value.
std::pair<float, float> GateEditor::Ecran::lignesSeuil() const
{
    const float c = zoneOnde.getY() + zoneOnde.getHeight() / 2.0f;
    const float h = zoneOnde.getHeight() / 2.0f;
    const float u = c - fractionDb (auDixieme (bruts[0]->load (std::memory_order_relaxed))) * h;
    return { u, 2.0f * c - u };
}

// Reaches 8 pixels above and below the plot, so that a threshold at 0 dB, whose lines lie on the
// edges, can be caught from both sides.
bool GateEditor::Ecran::aPortee (juce::Point<float> p) const
{
    return p.x >= zoneOnde.getX() && p.x < zoneOnde.getX() + std::max (zoneOnde.getWidth(), 0.0f)
           && p.y >= zoneOnde.getY() - 8.0f
           && p.y < zoneOnde.getY() - 8.0f + std::max (zoneOnde.getHeight() + 16.0f, 0.0f);
}

void GateEditor::Ecran::mouseMove (juce::MouseEvent const& e)
{
    const auto [u, l] = lignesSeuil();
    const auto p = e.position;
    const bool pres = aPortee (p) && (std::abs (p.y - u) <= 8.0f || std::abs (p.y - l) <= 8.0f);
    if (pres == survol)
        return;
    survol = pres;
    setMouseCursor (pres ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void GateEditor::Ecran::mouseExit (juce::MouseEvent const&)
{
    if (! survol)
        return;
    survol = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}

void GateEditor::Ecran::mouseDown (juce::MouseEvent const& e)
{
    const auto [u, l] = lignesSeuil();
    const auto p = e.position;
    const float du = std::abs (p.y - u), dl = std::abs (p.y - l);
    if (! aPortee (p) || (du > 8.0f && dl > 8.0f))
        return;
    // The offset from the nearer line is kept, the upper one on a tie: a press 3 pixels below it
    // stores 3, and the line does not jump to the pointer when the drag starts.
    prise = p.y - (du <= dl ? u : l);
    // glisse records that a gesture is open; mouseUp closes it on that flag, so the host gets
    // matching begin and end calls.
    attachement.beginGesture();
    glisse = true;
    repaint();
}

void GateEditor::Ecran::mouseDrag (juce::MouseEvent const& e)
{
    if (! glisse)
        return;
    const float c = zoneOnde.getY() + zoneOnde.getHeight() / 2.0f;
    const float h = zoneOnde.getHeight() / 2.0f;
    if (h <= 0.0f)
        return;
    // Inverse of lignesSeuil: the distance to the centre over h, spread on 80 dB, so 64.5 of 129
    // pixels gives -40. The absolute value lets either line be dragged, even across the centre.
    // The result is held to -80..0 and set in steps of 0.5: -23.3 becomes -23.5.
    const double x = std::abs ((double) e.position.y - (double) prise - (double) c) / (double) h * 80.0 - 80.0;
    const float v = x < -80.0 ? -80.0f : (float) (std::round (std::min (x, 0.0) / 0.5) * 0.5);
    auto* p = vue.parametres.getParameter ("seuil");
    if (std::abs (p->convertTo0to1 (v) - p->getValue()) > 1.0e-6f)
        attachement.setValueAsPartOfGesture (v);
}

void GateEditor::Ecran::mouseUp (juce::MouseEvent const&)
{
    if (glisse)
        attachement.endGesture();
    glisse = false;
    repaint();
}

// JUCE calls this after mouseUp, so the drag's gesture is already closed and a complete one of its
// own can be sent.
void GateEditor::Ecran::mouseDoubleClick (juce::MouseEvent const& e)
{
    const auto [u, l] = lignesSeuil();
    const auto p = e.position;
    if (aPortee (p) && (std::abs (p.y - u) <= 8.0f || std::abs (p.y - l) <= 8.0f))
        attachement.setValueAsCompleteGesture (-40.0f);
}

// Draws columns into the layer or straight to the window. Column i stands for ring entry w - width
// + i, so the newest is at the right edge: with w = 1000 and 772 columns, i = 0 shows entry 228.
// Early on the entry is negative and the left of the plot stays empty. m is the mix from 0 to 1.
void GateEditor::Ecran::tracerColonnes (juce::Graphics& g, std::int32_t w, int premiere, int fin, float m, bool signalPresent) const
{
    auto const& P = *paletteActuelle;
    auto& affichage = vue.affichage;
    auto const& onde = zoneOnde;
    auto const& voie = zoneGain;
    const float c = onde.getY() + onde.getHeight() / 2.0f;
    const float h = onde.getHeight() / 2.0f;

    // 5. Columns `premiere` to `fin` (excluded), collected into one list per kind. The curves
    // reach a few columns further on each side, so that their joints there are drawn as in a
    // whole frame.
    const int n = std::min (fin + margeTraces, std::max (0, (int) onde.getWidth()));
    const auto debut = (std::int64_t) w - std::max (0, (int) onde.getWidth());
    // Bars one pixel wide with fractional ends, antialiased there; a frame draws only the
    // new columns, so their cost is small.
    juce::RectangleList<float> bandes, entrees, ouvertes, fermees, barresGain;
    auto barre = [] (float x, float haut, float hauteur) { return juce::Rectangle<float> (x, haut, 1.0f, hauteur); };
    juce::Path detecteur, courbeGain;
    bool premier = true;
    for (int i = std::max (premiere - margeTraces, 0); i < n; ++i)
    {
        const auto k = debut + i;
        if (k < 0)
            continue;
        const auto j = (size_t) (k & (Affichage::tailleAnneau - 1));
        const float a = affichage.entreeMax[j].load (std::memory_order_relaxed);
        const float b = affichage.sortieMax[j].load (std::memory_order_relaxed);
        const float d = affichage.detecteurMax[j].load (std::memory_order_relaxed);
        const float gm = affichage.gainMin[j].load (std::memory_order_relaxed);
        const float po = affichage.partOuverte[j].load (std::memory_order_relaxed);
        const float x = onde.getX() + (float) i;
        const bool barres = i >= premiere && i < fin;

        if (barres && po > 0.5f && onde.getHeight() > 0.0f)
            bandes.addWithoutMerging (barre (x, onde.getY(), onde.getHeight()));
        const float e = fraction (a) * h;
        if (barres && e > 0.0f)
            entrees.addWithoutMerging (barre (x, c - e, 2.0f * e));
        // The output bar goes to the open list when the column's lowest gain is above 0.5, about
        // -6 dB, or partOuverte is above 0.5; otherwise it goes to the closed one.
        const float o = fraction (b) * h;
        if (barres && o > 0.0f)
            (gm > 0.5f || po > 0.5f ? ouvertes : fermees).addWithoutMerging (barre (x, c - o, 2.0f * o));

        const juce::Point<float> pd (x, c - fraction (d) * h);
        // The lane shows the gain after the mix: a shut gate (gm = 0) at half mix lets 0.5
        // through, -6 dB, which is a tenth of the way down the 60 dB lane.
        const float yg = voie.getY() + juce::jlimit (0.0f, 1.0f, gainDb (m * gm + (1.0f - m)) / -60.0f) * voie.getHeight();
        if (barres && yg - voie.getY() > 0.5f)
            barresGain.addWithoutMerging (barre (x, voie.getY(), yg - voie.getY()));
        // The first column with data opens both curves; a lineTo on an empty juce::Path would
        // start them at the origin.
        if (premier)
        {
            detecteur.startNewSubPath (pd);
            courbeGain.startNewSubPath (x, yg);
            premier = false;
        }
        else
        {
            detecteur.lineTo (pd);
            courbeGain.lineTo (x, yg);
        }
    }

    // 6. Fills and strokes, clipped to the plot and the lane.
    {
        // The saved state takes the clip off again for what is drawn next. The order matters: the
        // output bars go over the translucent input bars, and the detector curve over both.
        juce::Graphics::ScopedSaveState etat (g);
        g.reduceClipRegion (zoneColonnes());
        g.setColour (P.signal.withAlpha ((juce::uint8) 0x21));
        g.fillRectList (bandes);
        g.setColour (P.ondeEntree.withAlpha ((juce::uint8) 0x6B));
        g.fillRectList (entrees);
        g.setColour (P.signal.withAlpha ((juce::uint8) 0xEB));
        g.fillRectList (ouvertes);
        g.setColour (P.ondeFermee.withAlpha ((juce::uint8) 0xF2));
        g.fillRectList (fermees);
        const juce::PathStrokeType mince (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        if (signalPresent)
        {
            g.setColour (P.ondeDetecteur.withAlpha ((juce::uint8) 0x8C));
            g.strokePath (detecteur, mince);
        }
        g.setColour (P.surlignage);
        g.fillRectList (barresGain);
        g.setColour (P.signal);
        g.strokePath (courbeGain, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

juce::Rectangle<int> GateEditor::Ecran::zoneOpaque (float echelle) const
{
    // Whole columns stay whole physical pixels only at whole scales; elsewhere the columns are
    // drawn directly, over the window's background.
    if ((float) (int) echelle != echelle || zoneOnde.getWidth() < 1.0f)
        return {};
    return zoneColonnes();
}

// Whole-pixel bounds of the plot, the lane and the gap between them. They serve as the clip and as
// the layer's place in the component, which is why dessinerColonnes shifts its drawing by this
// position.
juce::Rectangle<int> GateEditor::Ecran::zoneColonnes() const
{
    auto const clip = zoneOnde.isEmpty() ? zoneGain : zoneGain.isEmpty() ? zoneOnde : zoneOnde.getUnion (zoneGain);
    return clip.getSmallestIntegerContainer();
}

void GateEditor::Ecran::dessinerColonnes (juce::Graphics& g, std::int32_t w, float m, bool signalPresent)
{
    const auto zone = zoneColonnes();
    const int n = std::max (0, (int) zoneOnde.getWidth());
    const float echelle = std::max (g.getInternalContext().getPhysicalPixelScaleFactor(), 1.0f);
    const int e = (int) echelle;
    if (zoneOpaque (echelle).isEmpty())
    {
        // At a fractional scale the layer is given up and the columns are drawn in full each time;
        // dropping it also makes a later whole scale start from a complete redraw.
        couche = {};
        colonnesTracees += n;
        tracerColonnes (g, w, 0, n, m, signalPresent);
        return;
    }

    const int lp = zone.getWidth() * e, hp = zone.getHeight() * e;
    const auto nouvelles = (std::int64_t) w - (std::int64_t) coucheColonnes;
    // The layer can be scrolled if nothing but the column count has changed. A count that went
    // back, or a jump as wide as the plot less the margin, forces a full redraw; the strict limit
    // also keeps premiere above zero below.
    const bool valable = couche.isValid() && couche.getWidth() == lp && couche.getHeight() == hp
                         && couche.getFormat() == formatCouche
                         && couchePalette == paletteActuelle && coucheMix == m && coucheSignal == signalPresent
                         && nouvelles >= 0 && nouvelles < n - margeTraces;
    // Part of the layer back to the bare background (physical pixels).
    auto effacer = [&] (int de, int a, int haut = 0, int bas = -1) {
        // The default -1 means down to the bottom. Rows are copied byte for byte, which relies on
        // fondColonnes having the size and format of couche.
        bas = bas < 0 ? hp : bas;
        if (a <= de || bas <= haut)
            return;
        const juce::Image::BitmapData source (fondColonnes, de, haut, a - de, bas - haut, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData cible (couche, de, haut, a - de, bas - haut, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < bas - haut; ++y)
            std::memcpy (cible.getLinePointer (y), source.getLinePointer (y), (size_t) ((a - de) * source.pixelStride));
    };
    int premiere = 0;
    if (! valable)
    {
        // The background under the columns, kept apart: each redrawn strip starts again from it.
        if (fondColonnes.getWidth() != lp || fondColonnes.getHeight() != hp || couchePalette != paletteActuelle
            || fondColonnes.getFormat() != formatCouche)
        {
            fondColonnes = juce::Image (formatCouche, lp, hp, true);
            juce::Graphics gf (fondColonnes);
            gf.addTransform (juce::AffineTransform::scale (echelle));
            gf.setOrigin (-zone.getPosition());
            dessinerFond (gf);
        }
        // A real copy: juce::Image shares its pixels on assignment, and columns drawn into couche
        // would then spoil the bare background.
        couche = fondColonnes.createCopy();
    }
    else if (nouvelles > 0)
    {
        // Scroll what is drawn left by the new columns and clear the strip to draw again: the new
        // columns and the few before them that the curves' last joint reaches.
        const int d = (int) nouvelles * e;
        const int x0 = (int) zoneOnde.getX() - zone.getX();
        // The count of columns becomes physical pixels: 3 new ones at scale 2 move the picture 6
        // pixels to the left.
        couche.moveImageSection (0, 0, d, 0, lp - d, hp);
        premiere = n - (int) nouvelles - margeTraces;
        effacer ((x0 + premiere) * e, lp);
        // Between the plot and the lane no column draws, but the lane's title does not scroll;
        // the gain curve's mitred peaks reach about three pixels above the lane.
        effacer (0, lp, ((int) std::ceil (zoneOnde.getBottom()) - zone.getY()) * e,
                 ((int) std::floor (zoneGain.getY()) - 4 - zone.getY()) * e);
    }
    else
        premiere = n;

    if (premiere < n)
    {
        auto tracer = [&] (int de, int a) {
            juce::Graphics gc (couche);
            gc.addTransform (juce::AffineTransform::scale (echelle));
            gc.setOrigin (-zone.getPosition());
            // The clip keeps the curves' margin out of the part already drawn, where a second
            // translucent stroke would build up.
            gc.reduceClipRegion (juce::Rectangle<int> ((int) zoneOnde.getX() + de, zone.getY(), a - de, zone.getHeight()));
            colonnesTracees += a - de;
            tracerColonnes (gc, w, de, a, m, signalPresent);
        };
        tracer (premiere, n);
        // The first columns too: the curves' segments that scrolled out must leave no trace there.
        if (premiere > 0)
        {
            effacer (0, ((int) zoneOnde.getX() - zone.getX() + margeTraces) * e);
            tracer (0, margeTraces);
        }
    }
    // The next call compares these four to decide whether the layer still holds, so they are set
    // once it is up to date.
    coucheColonnes = w;
    couchePalette = paletteActuelle;
    coucheMix = m;
    coucheSignal = signalPresent;

    g.setOpacity (1.0f);
    g.drawImageTransformed (couche, juce::AffineTransform::scale (1.0f / echelle).translated (zone.getPosition().toFloat()));
}

// Draws the parts that depend on size and palette alone. They are copied into fondColonnes, and
// scrolled strips are wiped with them, so a thing that moves with the signal does not belong here.
void GateEditor::Ecran::dessinerFond (juce::Graphics& g) const
{
    auto const& P = *paletteActuelle;
    const float W = (float) getWidth(), H = (float) getHeight();
    auto const& onde = zoneOnde;
    auto const& voie = zoneGain;
    const float c = onde.getY() + onde.getHeight() / 2.0f;
    const float h = onde.getHeight() / 2.0f;

    // 1. Background and border.
    g.setGradientFill (juce::ColourGradient::vertical (P.ecranHaut, 0.0f, P.ecranBas, H));
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 10.0f);
    g.setColour (P.bordPanneau);
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 10.0f, 1.0f);

    // 2.–4. Level grid, centre rule, gain lane frame and their labels.
    const auto etiquette = P.discret (P.texteDiscret, 0.45f);
    auto ecrireEtiquette = [&] (juce::String const& t, float yRegle) {
        g.setColour (etiquette);
        g.drawText (t, juce::Rectangle<float> (onde.getX() - 42.0f, yRegle - 7.0f, 36.0f, 13.0f),
                    juce::Justification::centredRight, true);
    };
    g.setFont (police (10.0f, false));
    for (int L : { 0, -20, -40, -60 })
    {
        // Levels come in pairs mirrored about c: -20 lies at 0.75 of the half height on both
        // sides. 0 is labelled at the top alone.
        const float f = fractionDb ((float) L);
        g.setColour (L == 0 ? P.grilleForte : P.grille);
        regle (g, onde, c - f * h);
        regle (g, onde, c + f * h);
        if (L == 0)
            ecrireEtiquette ("0", c - f * h);
        else
        {
            const auto t = moinsDe (juce::String (-L).toRawUTF8());
            ecrireEtiquette (t, c - f * h);
            ecrireEtiquette (t, c + f * h);
        }
    }
    g.setColour (P.grille);
    regle (g, onde, c);
    g.setColour (etiquette);
    g.drawText ("dBFS", juce::Rectangle<float> (onde.getX() - 44.0f, c - 7.0f, 38.0f, 13.0f),
                juce::Justification::centredRight, true);

    g.setColour (P.grilleForte);
    regle (g, voie, voie.getY());
    g.setColour (P.grille);
    regle (g, voie, voie.getBottom());
    regle (g, voie, voie.getY() + voie.getHeight() / 3.0f);
    ecrireEtiquette ("0", voie.getY());
    ecrireEtiquette (moinsDe ("60"), voie.getBottom());
    g.setColour (P.discret (P.texteDiscret, 0.6f));
    g.setFont (espacee (police (9.0f, true)));
    g.drawText ("GAIN DU GATE", juce::Rectangle<float> (voie.getX(), voie.getY() - 15.0f, 160.0f, 12.0f),
                juce::Justification::centredLeft, true);

    // 10. Reduction meter: its box and scale.
    {
        auto const& z = zoneReduction;
        g.setColour (P.fondControle);
        g.fillRoundedRectangle (z, 3.0f);
        g.setColour (P.bordControle);
        g.drawRoundedRectangle (z.getX() + 0.5f, z.getY() + 0.5f, std::max (z.getWidth() - 1.0f, 0.0f),
                                std::max (z.getHeight() - 1.0f, 0.0f), 3.0f, 1.0f);
        g.setFont (police (9.5f, false));
        g.setColour (P.discret (P.texteDiscret, 0.5f));
        // The 2-pixel inset is the same as for the bar in paint, so labels and bar line up: 20
        // stands a third of the way down.
        for (int L : { 0, 20, 40, 60 })
            g.drawText (L == 0 ? juce::String ("0") : moinsDe (juce::String (L).toRawUTF8()),
                        juce::Rectangle<float> (z.getRight() + 3.0f, z.getY() + 2.0f + (z.getHeight() - 4.0f) * (float) L / 60.0f - 6.0f, 30.0f, 12.0f),
                        juce::Justification::centredLeft, true);
    }

    // 11. Legend.
    {
        juce::Rectangle<float> rangee (16.0f, 10.0f, W - 32.0f, 16.0f);
        const float ym = 18.0f;
        const auto fonte = police (11.5f, false);
        struct Entree { char const* texte; juce::Colour couleur; bool trait; };
        const Entree entreesLegende[] {
            { "ce qui arrive", P.ondeEntree.withAlpha ((juce::uint8) 0x99), false },
            { "ce qui passe, porte ouverte", P.signal, false },
            { u8"porte fermée", P.ondeFermee, false },
            { u8"ce que le détecteur entend", P.ondeDetecteur.withAlpha ((juce::uint8) 0xB2), true },
        };
        g.setFont (fonte);
        for (auto const& en : entreesLegende)
        {
            const float x = rangee.getX();
            g.setColour (en.couleur);
            if (en.trait)
                g.fillRect (juce::Rectangle<float> (x, ym - 1.0f, 10.0f, 2.0f));
            else
                g.fillRoundedRectangle (x, ym - 4.0f, 8.0f, 8.0f, 2.0f);
            const auto t = fr (en.texte);
            g.setColour (P.texteSecondaire);
            g.drawText (t, juce::Rectangle<float> (x + 15.0f, rangee.getY(), std::max (rangee.getWidth() - 15.0f, 0.0f), rangee.getHeight()),
                        juce::Justification::centredLeft, true);
            // An entry takes 15 pixels before its text and 18 after; the minimum keeps a narrow
            // window from removing more than is left of the row.
            const float pas = std::min (rangee.getWidth(), fonte.getStringWidthFloat (t) + 15.0f + 18.0f);
            rangee.removeFromLeft (pas);
        }
    }
}

void GateEditor::Ecran::paint (juce::Graphics& g)
{
    // The unchanging background (frame, grid, labels, legend) usually comes from the window's
    // cached layer; drawn here only when the display is painted on its own.
    if (! fondParLaFenetre)
        dessinerFond (g);

    auto const& P = *paletteActuelle;
    auto& affichage = vue.affichage;
    const float s = auDixieme (bruts[0]->load (std::memory_order_relaxed));
    const float y = auDixieme (bruts[2]->load (std::memory_order_relaxed));
    const bool ecouteBrute = bruts[3]->load (std::memory_order_relaxed) > 0.5f;
    const float m = juce::jlimit (0.0f, 1.0f, std::round (bruts[4]->load (std::memory_order_relaxed)) / 100.0f);

    const float W = (float) getWidth();
    auto const& onde = zoneOnde;
    const float c = onde.getY() + onde.getHeight() / 2.0f;
    const float h = onde.getHeight() / 2.0f;

    // 5.–6. Columns.
    const int n = std::max (0, (int) onde.getWidth());
    const auto w = affichage.colonnesEcrites.load (std::memory_order_acquire);
    // The loudest input among the columns in view, tested against 0.00001, which is -100 dBFS. The
    // result decides on the detector curve, the badge and the idle message, and a sound counts
    // until it has scrolled out of the plot.
    float plusFort = 0.0f;
    for (auto k = std::max<std::int64_t> ((std::int64_t) w - n, 0); k < (std::int64_t) w; ++k)
        plusFort = std::max (plusFort, affichage.entreeMax[(size_t) (k & (Affichage::tailleAnneau - 1))].load (std::memory_order_relaxed));
    const bool signalPresent = plusFort > 0.00001f;
    dessinerColonnes (g, w, m, signalPresent);

    // 7.–8. Hysteresis and threshold lines.
    // The dashes of one line as one list of rectangles: a single fill instead of one path per dash.
    auto ligne = [&] (float yl, float trait, float vide, float epaisseur) {
        if (onde.getWidth() <= 0.0f)
            return;
        juce::RectangleList<float> tirets;
        const double x0 = onde.getX(), longueur = onde.getWidth();
        for (double a = 0.0; a < longueur; a += (double) trait + (double) vide)
        {
            const double b = std::min (a + (double) trait, longueur);
            tirets.addWithoutMerging ({ (float) (x0 + a), yl - epaisseur / 2.0f, (float) (b - a), epaisseur });
        }
        g.fillRectList (tirets);
    };
    // The lower level of the hysteresis: s = -40 with y = 6 draws at -46. Up to 0.05 it would lie
    // on the threshold line and is left out.
    if (y > 0.05f)
    {
        const float fy = fractionDb (s - y);
        g.setColour (P.ligneSeuil.withAlpha ((juce::uint8) 0x59));
        ligne (c - fy * h, 1.5f, 3.0f, 1.0f);
        ligne (c + fy * h, 1.5f, 3.0f, 1.0f);
    }
    const bool actif = survol || glisse;
    const float fs = fractionDb (s);
    const float haut = c - fs * h;
    g.setColour (actif ? P.ligneSeuil : P.ligneSeuil.withAlpha ((juce::uint8) 0xD9));
    ligne (haut, 5.0f, 3.0f, actif ? 2.0f : 1.3f);
    ligne (c + fs * h, 5.0f, 3.0f, actif ? 2.0f : 1.3f);

    // 9. Threshold tag.
    {
        const auto texte = "THRESHOLD " + signe (s) + " dB";
        const auto fonte = chasse (10.5f, true);
        const float t = fonte.getStringWidthFloat (texte);
        const float largeur = t + 26.0f;
        // The tag sits above the upper line, or below it when it would leave the plot: at 0 dB
        // with the plot's top at 36, 18 is too high and 39 is used.
        float yt = haut - 18.0f;
        if (yt < onde.getY())
            yt = haut + 3.0f;
        const juce::Rectangle<float> tag (onde.getRight() - 4.0f - largeur, yt, largeur, 15.0f);
        g.setColour (actif ? P.ligneSeuil : P.ecranHaut.withAlpha ((juce::uint8) 0xE6));
        g.fillRoundedRectangle (tag, 3.0f);
        g.setColour (actif ? P.ecranBas : P.ligneSeuil);
        for (float dy : { 4.0f, 7.0f, 10.0f })
            g.fillRect (juce::Rectangle<float> (tag.getX() + 6.0f, tag.getY() + dy, 8.0f, 1.2f));
        g.setFont (fonte);
        g.drawText (texte, tag.withTrimmedLeft (18.0f), juce::Justification::centredLeft, true);
    }

    // 10. Reduction meter: bar and peak marker.
    {
        auto const& z = zoneReduction;
        const float q = juce::jlimit (0.0f, 1.0f, reductionAffichee / 60.0f);
        if (q > 0.0f)
        {
            g.setGradientFill (juce::ColourGradient::vertical (P.selectionHaut, z.getY(), P.selectionBas, z.getBottom()));
            g.fillRoundedRectangle (z.getX() + 2.0f, z.getY() + 2.0f, z.getWidth() - 4.0f, (z.getHeight() - 4.0f) * q, 2.0f);
        }
        if (creteAffichee > 0.05f)
        {
            g.setColour (P.texte);
            g.fillRect (juce::Rectangle<float> (z.getX() + 1.0f,
                                                z.getY() + 2.0f + std::min (creteAffichee / 60.0f, 1.0f) * (z.getHeight() - 4.0f) - 1.0f,
                                                z.getWidth() - 2.0f, 2.0f));
        }
    }

    // 12. Reduction read-out.
    const float largeurRangee = W - 32.0f;
    float R = 0.0f;
    {
        juce::String texte;
        // rafraichir gives 100 for a gain near zero, so 99 and up is shown as infinity; the first
        // step of the bar's fall, to 99, still reads so.
        if (reductionAffichee >= 99.0f)
            texte = moinsDe (u8"∞");
        else if (reductionAffichee > 0.05f)
            texte = quilmar::francais::moins() + quilmar::francais::nombre (reductionAffichee, 1) + " dB";
        else
            texte = "0,0 dB";
        const auto fonte = chasse (12.0f, true);
        g.setFont (fonte);
        g.setColour (reductionAffichee > 0.05f ? P.valeur : P.texteDiscret);
        g.drawText (texte, juce::Rectangle<float> (16.0f, 10.0f, largeurRangee, 16.0f), juce::Justification::centredRight, true);
        const float v = fonte.getStringWidthFloat (texte);
        // The row is laid out from right to left. R is the width left of the number: a display 900
        // wide has a row of 868, and a number 60 wide leaves 800 for the word and then the badge.
        R = largeurRangee - std::min (largeurRangee, v + 8.0f);
        g.setFont (police (11.0f, false));
        g.setColour (P.texteDiscret);
        g.drawText (fr (u8"réduction"), juce::Rectangle<float> (16.0f, 10.0f, R, 16.0f), juce::Justification::centredRight, true);
    }

    // 13. Gate badge.
    {
        // Without a signal in view the badge reads closed, whatever porteOuverte returns.
        const bool ouverte = signalPresent && vue.porteOuverte();
        const auto texte = ouverte ? juce::String ("OUVERTE") : fr (u8"FERMÉE");
        const auto fonte = espacee (police (9.5f, true));
        const float b = fonte.getStringWidthFloat (texte) + 24.0f;
        const float droite = 16.0f + R - std::min (R, police (11.0f, false).getStringWidthFloat (fr (u8"réduction")) + 14.0f);
        const juce::Rectangle<float> badge (droite - b, 10.0f, b, 16.0f);
        g.setColour (ouverte ? P.badgeOuvert : P.fondControle);
        g.fillRoundedRectangle (badge, 8.0f);
        g.setColour (ouverte ? P.signal : P.bordControle);
        g.drawRoundedRectangle (badge.getX() + 0.5f, badge.getY() + 0.5f, std::max (b - 1.0f, 0.0f), 15.0f, 8.0f, 1.0f);
        const auto point = ouverte ? juce::Colours::white : P.pastilleFermee;
        g.setColour (point);
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ badge.getX() + 10.0f, 18.0f }));
        g.setFont (fonte);
        g.drawText (texte, juce::Rectangle<float> (badge.getX() + 14.0f, 10.0f, std::max (b - 14.0f, 0.0f), 16.0f),
                    juce::Justification::centred, true);
    }

    // 14. Key-listen banner.
    if (ecouteBrute)
    {
        const auto texte = fr (u8"KEY LISTEN : tu entends ce que le détecteur entend (la clé filtrée)");
        const auto fonte = police (12.0f, true);
        const float t = fonte.getStringWidthFloat (texte);
        const juce::Rectangle<float> bandeau (onde.getCentreX() - (t + 28.0f) / 2.0f, onde.getY() + 6.0f, t + 28.0f, 24.0f);
        g.setColour (P.bandeauEcoute);
        g.fillRoundedRectangle (bandeau, 12.0f);
        g.setColour (P.signal);
        g.drawRoundedRectangle (bandeau.getX() + 0.5f, bandeau.getY() + 0.5f, bandeau.getWidth() - 1.0f, 23.0f, 12.0f, 1.0f);
        g.setColour (P.texte);
        g.setFont (fonte);
        g.drawText (texte, bandeau, juce::Justification::centred, true);
    }

    // 15. Idle message.
    if (! signalPresent)
    {
        const auto texte = fr (u8"Joue ta piste : l'onde défile ici, la porte s'ouvre en rouge sur ce qui dépasse la ligne du Threshold.");
        const auto fonte = police (13.0f, false);
        const float t = fonte.getStringWidthFloat (texte);
        const juce::Rectangle<float> boite (onde.getCentreX() - (t + 36.0f) / 2.0f, c + 15.0f, t + 36.0f, 30.0f);
        g.setColour (P.ecranHaut);
        g.fillRoundedRectangle (boite, 15.0f);
        g.setColour (P.bordControle);
        g.drawRoundedRectangle (boite.getX() + 0.5f, boite.getY() + 0.5f, boite.getWidth() - 1.0f, 29.0f, 15.0f, 1.0f);
        g.setColour (P.texteSecondaire);
        g.setFont (fonte);
        g.drawText (texte, boite, juce::Justification::centred, true);
    }
}
