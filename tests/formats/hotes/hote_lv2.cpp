// A small LV2 host on lilv: it loads the built Vantelor.lv2 bundle by path and gives the
// plug-in what the framework's LV2 wrapper insists on (URID map, options with the block
// lengths, bounded block length). Parameters travel as patch:Set messages on the atom
// control ports, as in any LV2 host that speaks to lv2:Parameter plug-ins.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "communs.h"
#include "../../sanitiseurs.h"

// Last: its macros (None, Bool, Status...) would reach every header after it.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sys/resource.h>

using namespace hotes;

namespace
{
using Canaux = std::vector<std::vector<float>>;

constexpr char const* URI = "urn:quilmar:vantelor";
constexpr int BLOC = 512;

std::string uriDe (char const* id) { return std::string (URI) + ":" + id; }

class Urids
{
public:
    LV2_URID operator() (std::string const& uri)
    {
        std::lock_guard<std::mutex> verrou (garde);
        for (std::size_t i = 0; i < noms.size(); ++i)
            if (noms[i] == uri)
                return (LV2_URID) i + 1;
        noms.push_back (uri);
        return (LV2_URID) noms.size();
    }

    char const* nom (LV2_URID urid)
    {
        std::lock_guard<std::mutex> verrou (garde);
        return urid >= 1 && urid <= noms.size() ? noms[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, char const* uri) { return (*static_cast<Urids*> (h)) (uri); } };
    LV2_URID_Unmap unmap { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<Urids*> (h)->nom (u); } };

private:
    std::mutex garde;
    std::vector<std::string> noms;
};

Urids& urids()
{
    static Urids u;
    return u;
}

// One world for the whole run: the bundle is parsed once.
struct Monde
{
    Monde()
    {
        monde = lilv_world_new();
        auto chemin = std::string (VANTELOR_LV2);
        if (chemin.back() != '/')
            chemin += '/';
        LilvNode* bundle = lilv_new_file_uri (monde, nullptr, chemin.c_str());
        lilv_world_load_bundle (monde, bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (monde, URI);
        greffon = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (monde), uri);
        lilv_node_free (uri);
        if (greffon == nullptr)
            erreur = std::string ("no plug-in ") + URI + " in " + chemin;
        else
            lilv_plugin_get_num_ports (greffon);   // reads dsp.ttl now: lilv loads it lazily
    }

    ~Monde() { lilv_world_free (monde); }

    uint32_t port (char const* symbole) const
    {
        LilvNode* s = lilv_new_string (monde, symbole);
        auto const* p = lilv_plugin_get_port_by_symbol (greffon, s);
        lilv_node_free (s);
        return p != nullptr ? lilv_port_get_index (greffon, p) : UINT32_MAX;
    }

    LilvNode* noeud (std::string const& uri) const { return lilv_new_uri (monde, uri.c_str()); }

    // The single value of (sujet, predicat), as text; empty when absent.
    std::string valeur (std::string const& sujet, char const* predicat) const
    {
        LilvNode* s = noeud (sujet);
        LilvNode* p = noeud (predicat);
        LilvNode* v = lilv_world_get (monde, s, p, nullptr);
        std::string texte = v != nullptr ? lilv_node_as_string (v) : "";
        lilv_node_free (v);
        lilv_node_free (p);
        lilv_node_free (s);
        return texte;
    }

    float nombre (std::string const& sujet, char const* predicat) const
    {
        auto texte = valeur (sujet, predicat);
        return texte.empty() ? std::nanf ("") : std::stof (texte);
    }

    bool portA (char const* symbole, char const* propriete) const
    {
        LilvNode* s = lilv_new_string (monde, symbole);
        LilvNode* p = noeud (propriete);
        auto const* port = lilv_plugin_get_port_by_symbol (greffon, s);
        const bool oui = port != nullptr && lilv_port_has_property (greffon, port, p);
        lilv_node_free (p);
        lilv_node_free (s);
        return oui;
    }

    LilvWorld* monde = nullptr;
    LilvPlugin const* greffon = nullptr;
    std::string erreur;
};

Monde& monde()
{
    static Monde m;
    return m;
}

// JUCE's LV2 state is its MemoryBlock text ("size.chars", its own 6-bit alphabet,
// least significant bits first) around the usual "VC2!" block with the XML inside.
std::map<std::string, float> valeursDeLEtat (std::string const& texte)
{
    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto point = texte.find ('.');
    if (point == std::string::npos)
        return {};
    std::string octets (std::stoul (texte.substr (0, point)), '\0');
    std::size_t bit = 0;
    for (char c : texte.substr (point + 1))
    {
        const auto v = alphabet.find (c);
        if (v == std::string::npos)
            continue;
        for (int b = 0; b < 6; ++b, ++bit)
            if (((v >> b) & 1u) != 0 && bit / 8 < octets.size())
                octets[bit / 8] = (char) (octets[bit / 8] | (1 << (bit % 8)));
    }
    if (octets.size() < 9 || octets.compare (0, 4, "VC2!") != 0)
        return {};

    std::map<std::string, float> valeurs;
    const std::regex param (R"re(<PARAM id="([^"]+)" value="([^"]+)"/>)re");
    const std::string xml = octets.substr (8);
    for (std::sregex_iterator it (xml.begin(), xml.end(), param), fin; it != fin; ++it)
    {
        valeurs[(*it)[1]] = std::stof ((*it)[2]);
    }
    return valeurs;
}

class Instance
{
public:
    explicit Instance (double fs, bool brancherLateral = true)
    {
        auto& m = monde();
        if (m.greffon == nullptr)
        {
            erreur = m.erreur;
            return;
        }
        auto& u = urids();
        maxBloc = BLOC;
        minBloc = 1;
        fsFlottant = (float) fs;
        const LV2_URID entier = u (LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, u (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), entier, &maxBloc };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, u (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), entier, &minBloc };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, u (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), entier, &maxBloc };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, u (LV2_PARAMETERS__sampleRate), sizeof (float), u (LV2_ATOM__Float), &fsFlottant };
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        instance = lilv_plugin_instantiate (m.greffon, fs, fonctions());
        if (instance == nullptr)
        {
            erreur = "lilv_plugin_instantiate failed";
            return;
        }

        for (auto& a : audio)
            a.assign (BLOC, 0.0f);
        char const* symboles[] { "audio_in_1", "audio_in_2", "audio_in_3", "audio_in_4", "audio_out_1", "audio_out_2" };
        for (int i = 0; i < 6; ++i)
            if (brancherLateral || (i != 2 && i != 3))
                lilv_instance_connect_port (instance, m.port (symboles[i]), audio[(std::size_t) i].data());
        lilv_instance_connect_port (instance, m.port ("in"), atomEntree.data());
        lilv_instance_connect_port (instance, m.port ("out"), atomSortie.data());
        lilv_instance_connect_port (instance, m.port ("latency"), &latence);
        lilv_instance_connect_port (instance, m.port ("freeWheeling"), &roueLibre);
        lilv_instance_connect_port (instance, m.port ("enabled"), &actif);
        lv2_atom_forge_init (&forge, &urids().map);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    Instance (Instance const&) = delete;
    Instance& operator= (Instance const&) = delete;

    bool charge() const { return instance != nullptr; }

    LV2_Feature const* const* fonctions()
    {
        caracteristiques[0] = { LV2_URID__map, &urids().map };
        caracteristiques[1] = { LV2_URID__unmap, &urids().unmap };
        caracteristiques[2] = { LV2_OPTIONS__options, options };
        caracteristiques[3] = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        for (int i = 0; i < 4; ++i)
            listeCaracteristiques[i] = &caracteristiques[i];
        listeCaracteristiques[4] = nullptr;
        return listeCaracteristiques;
    }

    // Sent as patch:Set with the next block.
    void regler (char const* id, float valeur) { aEnvoyer.emplace_back (id, valeur); }

    // A patch:Get for every property, sent with the next block.
    void demanderTout() { demande = true; }

    template <typename Table>
    void reglerTout (Table const& table)
    {
        for (auto const& r : table)
            regler (r.id, r.valeur);
    }

    // Stereo in (and the sidechain, silent when not given); the two outputs back.
    Canaux traiter (Canaux const& entree, Canaux const& lateral = {})
    {
        const std::size_t total = entree.at (0).size();
        Canaux sortie (2, std::vector<float> (total));
        for (std::size_t debut = 0; debut < total; debut += BLOC)
        {
            const std::size_t n = std::min<std::size_t> (BLOC, total - debut);
            for (std::size_t ch = 0; ch < 4; ++ch)
            {
                auto const* source = ch < 2 ? &entree.at (ch) : (ch - 2 < lateral.size() ? &lateral[ch - 2] : nullptr);
                for (std::size_t i = 0; i < n; ++i)
                    audio[ch][i] = source != nullptr ? (*source)[debut + i] : 0.0f;
            }
            ecrireMessages();
            lilv_instance_run (instance, (uint32_t) n);
            lireMessages();
            for (std::size_t ch = 0; ch < 2; ++ch)
                std::copy_n (audio[4 + ch].data(), n, sortie[ch].data() + debut);
        }
        return sortie;
    }

    // The plug-in's own state block, read through its state interface.
    std::string texteEtat()
    {
        auto const* interface = static_cast<LV2_State_Interface const*> (
            lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        if (interface == nullptr)
            return {};
        struct Recueil
        {
            LV2_URID cle;
            std::string texte;
        } recueil { urids() (uriDe ("StateString")), {} };
        interface->save (
            lilv_instance_get_handle (instance),
            [] (LV2_State_Handle h, uint32_t cle, void const* valeur, size_t taille, uint32_t, uint32_t) {
                auto* r = static_cast<Recueil*> (h);
                if (cle == r->cle)
                    r->texte.assign (static_cast<char const*> (valeur), strnlen (static_cast<char const*> (valeur), taille));
                return LV2_STATE_SUCCESS;
            },
            &recueil, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, fonctions());
        return recueil.texte;
    }

    // Control input port values for lilv's state snapshot.
    static void const* valeurDePort (char const* symbole, void* moi, uint32_t* taille, uint32_t* type)
    {
        auto* i = static_cast<Instance*> (moi);
        *taille = sizeof (float);
        *type = urids() (LV2_ATOM__Float);
        if (std::strcmp (symbole, "enabled") == 0)
            return &i->actif;
        if (std::strcmp (symbole, "freeWheeling") == 0)
            return &i->roueLibre;
        *taille = 0;
        return nullptr;
    }

    static void fixerPort (char const* symbole, void* moi, void const* valeur, uint32_t taille, uint32_t type)
    {
        auto* i = static_cast<Instance*> (moi);
        if (taille != sizeof (float) || type != urids() (LV2_ATOM__Float))
            return;
        float v = 0.0f;
        std::memcpy (&v, valeur, sizeof (float));
        if (std::strcmp (symbole, "enabled") == 0)
            i->actif = v;
        else if (std::strcmp (symbole, "freeWheeling") == 0)
            i->roueLibre = v;
        else
            i->portsFixes[symbole] = v;
    }

    // One run of BLOC samples of the inputs as they are: the minor page faults this thread
    // took inside the plug-in.
    long fautesDUnRun()
    {
        ecrireMessages();
        rusage avant {}, apres {};
        getrusage (RUSAGE_THREAD, &avant);
        lilv_instance_run (instance, BLOC);
        getrusage (RUSAGE_THREAD, &apres);
        lireMessages();
        return apres.ru_minflt - avant.ru_minflt;
    }

    LilvInstance* instance = nullptr;
    std::string erreur;
    float latence = -1.0f, roueLibre = 0.0f, actif = 1.0f;
    std::vector<std::pair<std::string, float>> echos;   // patch:Set the plug-in sent, in order
    std::map<std::string, float> portsFixes;            // other ports a restored state set

private:
    void ecrireMessages()
    {
        auto& u = urids();
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomEntree.data()), atomEntree.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (auto const& [id, valeur] : aEnvoyer)
        {
            LV2_Atom_Forge_Frame objet;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objet, 0, u (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, u (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, u (uriDe (id.c_str())));
            lv2_atom_forge_key (&forge, u (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, valeur);
            lv2_atom_forge_pop (&forge, &objet);
        }
        if (demande)
        {
            LV2_Atom_Forge_Frame objet;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objet, 0, u (LV2_PATCH__Get));
            lv2_atom_forge_pop (&forge, &objet);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        aEnvoyer.clear();
        demande = false;

        auto* sortie = reinterpret_cast<LV2_Atom*> (atomSortie.data());
        sortie->type = u (LV2_ATOM__Chunk);
        sortie->size = (uint32_t) (atomSortie.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    }

    void lireMessages()
    {
        auto& u = urids();
        auto const* seq = reinterpret_cast<LV2_Atom_Sequence const*> (atomSortie.data());
        if (seq->atom.type != u (LV2_ATOM__Sequence))
            return;
        LV2_ATOM_SEQUENCE_FOREACH (seq, ev)
        {
            if (ev->body.type != u (LV2_ATOM__Object))
                continue;
            auto const* objet = reinterpret_cast<LV2_Atom_Object const*> (&ev->body);
            if (objet->body.otype != u (LV2_PATCH__Set))
                continue;
            LV2_Atom const* propriete = nullptr;
            LV2_Atom const* valeur = nullptr;
            lv2_atom_object_get (objet, u (LV2_PATCH__property), &propriete, u (LV2_PATCH__value), &valeur, 0);
            if (propriete == nullptr || valeur == nullptr || propriete->type != u (LV2_ATOM__URID)
                || valeur->type != u (LV2_ATOM__Float))
                continue;
            std::string uri = u.nom (reinterpret_cast<LV2_Atom_URID const*> (propriete)->body);
            echos.emplace_back (uri.substr (uri.rfind (':') + 1), reinterpret_cast<LV2_Atom_Float const*> (valeur)->body);
        }
    }

    int32_t maxBloc = 0, minBloc = 0;
    float fsFlottant = 0.0f;
    LV2_Options_Option options[5] {};
    LV2_Feature caracteristiques[4] {};
    LV2_Feature const* listeCaracteristiques[5] {};
    std::array<std::vector<float>, 6> audio;
    std::vector<uint64_t> atomEntree = std::vector<uint64_t> (4096);
    std::vector<uint64_t> atomSortie = std::vector<uint64_t> (4096);
    LV2_Atom_Forge forge {};
    std::vector<std::pair<std::string, float>> aEnvoyer;
    bool demande = false;
};

#define INSTANCIER(nom, ...)                       \
    Instance nom (__VA_ARGS__);                     \
    ASSERT_TRUE (nom.charge()) << nom.erreur

Canaux deux (std::vector<float> const& s) { return { s, s }; }

TEST (HoteLv2, decritLeGreffon)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;
    LilvNode* nom = lilv_plugin_get_name (m.greffon);
    EXPECT_STREQ (lilv_node_as_string (nom), "Vantelor");
    lilv_node_free (nom);

    // Everything the plug-in requires, this host supplies.
    LilvNodes* requis = lilv_plugin_get_required_features (m.greffon);
    LILV_FOREACH (nodes, i, requis)
    {
        std::string f = lilv_node_as_uri (lilv_nodes_get (requis, i));
        EXPECT_TRUE (f == LV2_URID__map || f == LV2_OPTIONS__options || f == LV2_BUF_SIZE__boundedBlockLength) << f;
    }
    lilv_nodes_free (requis);

    // Stereo main ports, and the sidechain as two optional inputs.
    for (auto symbole : { "audio_in_1", "audio_in_2", "audio_in_3", "audio_in_4", "audio_out_1", "audio_out_2" })
        EXPECT_NE (m.port (symbole), UINT32_MAX) << symbole;
    LilvNode* audio = m.noeud (LV2_CORE__AudioPort);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (m.greffon, audio, nullptr), 6u);
    lilv_node_free (audio);
    EXPECT_FALSE (m.portA ("audio_in_1", LV2_CORE__connectionOptional));
    EXPECT_TRUE (m.portA ("audio_in_3", LV2_CORE__connectionOptional));
    EXPECT_TRUE (m.portA ("audio_in_4", LV2_CORE__connectionOptional));
    EXPECT_TRUE (m.portA ("latency", LV2_CORE__reportsLatency));

    // Marked as sidechain, so hosts route them as one rather than widen the track.
    EXPECT_FALSE (m.portA ("audio_in_1", LV2_CORE_PREFIX "isSideChain"));
    EXPECT_FALSE (m.portA ("audio_in_2", LV2_CORE_PREFIX "isSideChain"));
    EXPECT_TRUE (m.portA ("audio_in_3", LV2_CORE_PREFIX "isSideChain"));
    EXPECT_TRUE (m.portA ("audio_in_4", LV2_CORE_PREFIX "isSideChain"));
}

TEST (HoteLv2, quinzeParametresDansLOrdreAvecLeursDefauts)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;

    // As described in the bundle: names, defaults and ranges, written in the canonical order.
    std::ifstream f (std::string (VANTELOR_LV2) + "/dsp.ttl");
    std::stringstream ttl;
    ttl << f.rdbuf();
    std::size_t precedent = 0;
    for (auto const& p : PARAMETRES)
    {
        SCOPED_TRACE (p.id);
        const auto uri = uriDe (p.id);
        EXPECT_EQ (m.valeur (uri, LILV_NS_RDFS "label"), p.nom);
        EXPECT_FLOAT_EQ (m.nombre (uri, LV2_CORE__default), p.defaut);
        EXPECT_FLOAT_EQ (m.nombre (uri, LV2_CORE__minimum), p.debut);
        EXPECT_FLOAT_EQ (m.nombre (uri, LV2_CORE__maximum), p.fin);
        const auto position = ttl.str().find ("plug:" + std::string (p.id) + "\n\ta lv2:Parameter");
        ASSERT_NE (position, std::string::npos);
        EXPECT_GT (position, precedent) << "declared out of order";
        precedent = position;
    }

    // As a fresh instance holds them (the order at run time shows in the state test).
    INSTANCIER (g, 48000.0);
    auto valeurs = valeursDeLEtat (g.texteEtat());
    ASSERT_EQ (valeurs.size(), PARAMETRES.size());
    for (auto const& p : PARAMETRES)
        EXPECT_FLOAT_EQ (valeurs[p.id], p.defaut) << p.id;
}

TEST (HoteLv2, annonceLaLatenceSurSonPort)
{
    const std::pair<double, int> cas[] { { 48000.0, LATENCE_48K }, { 44100.0, LATENCE_44K } };
    for (auto [fs, latence] : cas)
    {
        INSTANCIER (g, fs);
        g.traiter (deux (std::vector<float> (BLOC, 0.0f)));
        EXPECT_EQ (g.latence, (float) latence) << fs << " Hz";
    }
}

// A unit impulse leaves exactly the latency later, whole, and nothing else comes out;
// also with the host's bypass (the lv2:enabled port at 0).
TEST (HoteLv2, impulsionRetardeeDeLaLatence)
{
    struct Cas
    {
        char const* nom;
        double fs;
        int latence;
        bool contourne;
    };
    for (auto const& cas : { Cas { "48k", 48000.0, LATENCE_48K, false }, Cas { "44.1k", 44100.0, LATENCE_44K, false },
                             Cas { "48k bypassed", 48000.0, LATENCE_48K, true } })
    {
        SCOPED_TRACE (cas.nom);
        INSTANCIER (g, cas.fs);
        g.reglerTout (REGLAGE_IMPULSION);
        g.actif = cas.contourne ? 0.0f : 1.0f;
        const int position = 700;
        for (auto const& canal : g.traiter (deux (impulsion (3 * BLOC, position))))
        {
            auto p = pic (canal);
            EXPECT_EQ ((int) p.position, position + cas.latence);
            EXPECT_NEAR (p.valeur, 1.0f, 1e-4);
            EXPECT_EQ (p.resteMax, 0.0f);
        }
    }
}

TEST (HoteLv2, stereoGardeSesCanauxSepares)
{
    INSTANCIER (g, 48000.0);
    g.reglerTout (REGLAGE_IMPULSION);
    const int n = 3 * BLOC;
    auto sortie = g.traiter ({ impulsion (n, 300), std::vector<float> ((std::size_t) n, 0.0f) });
    EXPECT_EQ ((int) pic (sortie[0]).position, 300 + LATENCE_48K);
    EXPECT_EQ (pic (sortie[1]).valeur, 0.0f) << "the right channel stays silent";
}

// Default settings: threshold -40 dB, range -40 dB, infinite ratio.
// The journal is read when the first instance is made: the case runs in a process of its own.
// What it logs for a run is what the host then finds in its buffers.
TEST (HoteLv2, journalNoteChaqueRunAvecSesCretes)
{
    const std::string chemin = ::testing::TempDir() + "vantelor_lv2_journal.txt";
    std::remove (chemin.c_str());
    const int n = 3 * BLOC;
    EXPECT_EXIT (
        {
            setenv ("VANTELOR_LV2_JOURNAL", chemin.c_str(), 1);
            Canaux sortie;
            {
                Instance g (48000.0, false);
                if (! g.charge())
                    std::exit (2);
                sortie = g.traiter ({ sinus (n, 48000.0, 1000.0, -6.0), sinus (n, 48000.0, 1000.0, -12.0) });
            }
            std::ofstream attendu (chemin + ".sortie");
            attendu << std::abs (pic (std::vector<float> (sortie[0].end() - BLOC, sortie[0].end())).valeur) << " "
                    << std::abs (pic (std::vector<float> (sortie[1].end() - BLOC, sortie[1].end())).valeur);
            attendu.close();   // exit destroys no local
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");

    std::ifstream f (chemin);
    std::vector<std::string> runs;
    bool desactive = false;
    for (std::string ligne; std::getline (f, ligne);)
    {
        if (ligne.find (" run ") != std::string::npos)
            runs.push_back (ligne);
        desactive = desactive || ligne.find (" deactivate ") != std::string::npos;
    }
    ASSERT_EQ (runs.size(), 3u);
    EXPECT_TRUE (desactive);
    // Both inputs and outputs connected, the sidechain not, nothing in place.
    EXPECT_NE (runs.back().find (": 512 1 1 0 0 1 1 0  peaks in "), std::string::npos) << runs.back();
    std::smatch m;
    ASSERT_TRUE (std::regex_search (runs.back(), m, std::regex ("peaks in ([0-9.-]+) ([0-9.-]+) out ([0-9.-]+) ([0-9.-]+)")));
    EXPECT_NEAR (std::stof (m[1]), 0.5012f, 1e-3f);
    EXPECT_NEAR (std::stof (m[2]), 0.2512f, 1e-3f);
    float gauche = 0, droite = 0;
    std::ifstream (chemin + ".sortie") >> gauche >> droite;
    EXPECT_GT (gauche, 0.1f);
    EXPECT_NEAR (std::stof (m[3]), gauche, 1e-5f);
    EXPECT_NEAR (std::stof (m[4]), droite, 1e-5f);
}

// The journal's lines land in a table made at load: written whole when the journal opens,
// the runs never take a page fault in it (the first runs do elsewhere: code, stack).
TEST (HoteLv2, journalSansFauteDePageDansLesRuns)
{
    if (sousAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer faults on its own shadow pages";
    const std::string chemin = ::testing::TempDir() + "vantelor_lv2_journal_fautes.txt";
    std::remove (chemin.c_str());
    EXPECT_EXIT (
        {
            setenv ("VANTELOR_LV2_JOURNAL", chemin.c_str(), 1);
            Instance g (48000.0, false);
            if (! g.charge())
                std::_Exit (2);
            g.fautesDUnRun();
            g.fautesDUnRun();
            long fautes = 0;
            for (int k = 0; k < 500; ++k)
                fautes += g.fautesDUnRun();
            std::fprintf (stderr, "%ld fautes", fautes);
            std::fflush (stderr);
            std::_Exit (fautes == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}

TEST (HoteLv2, fermeSousLeSeuilEtLaissePasserAuDessus)
{
    for (auto [niveau, gainAttendu] : { std::pair { -60.0, -40.0 }, std::pair { -10.0, 0.0 } })
    {
        SCOPED_TRACE (niveau);
        INSTANCIER (g, 48000.0);
        auto s = sinus (24000, 48000.0, 1000.0, niveau);
        for (auto const& canal : g.traiter (deux (s)))
            EXPECT_NEAR (gainDb (s, canal), gainAttendu, 0.5);
    }
}

TEST (HoteLv2, detectionExterneSurLeSidechain)
{
    struct Cas
    {
        char const* nom;
        double piste, cle, gainAttendu;
    };
    for (auto const& cas : { Cas { "loud key, quiet track", -60.0, -10.0, 0.0 },
                             Cas { "silent key, loud track", -10.0, -200.0, -40.0 } })
    {
        SCOPED_TRACE (cas.nom);
        INSTANCIER (g, 48000.0);
        g.regler ("externe", 1.0f);
        auto piste = sinus (24000, 48000.0, 1000.0, cas.piste);
        auto sortie = g.traiter (deux (piste), deux (sinus (24000, 48000.0, 300.0, cas.cle)));
        for (auto const& canal : sortie)
            EXPECT_NEAR (gainDb (piste, canal), cas.gainAttendu, 0.5);
    }
}

// LV2 lets a host leave connectionOptional ports unconnected, and hosts without
// sidechain routing do. The plug-in must then still gate the track, on the track itself
// even when external detection is on (an absent sidechain is no sidechain).
std::string gateSansSidechainBranche()
{
    std::ostringstream probleme;
    for (auto externe : { 0.0f, 1.0f })
    for (auto [niveau, gainAttendu] : { std::pair { -60.0, -40.0 }, std::pair { -10.0, 0.0 } })
    {
        Instance g (48000.0, false);
        if (! g.charge())
            return g.erreur;
        g.regler ("externe", externe);
        auto s = sinus (24000, 48000.0, 1000.0, niveau);
        for (auto const& canal : g.traiter (deux (s)))
            if (std::abs (gainDb (s, canal) - gainAttendu) > 0.5)
                probleme << "externe " << externe << ", " << niveau << " dBFS: gain " << gainDb (s, canal) << " dB, expected " << gainAttendu << "; ";
    }
    return probleme.str();
}

TEST (HoteLv2, sidechainNonBranche)
{
    // In a child process, so that a crash is reported as such.
    EXPECT_EXIT (
        {
            auto probleme = gateSansSidechainBranche();
            std::fputs (probleme.c_str(), stderr);
            std::fflush (stderr);
            std::_Exit (probleme.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "")
        << "the plug-in must gate the track when the host leaves the optional sidechain ports unconnected";
}

// The patch:Set messages the plug-in sent, as (identifier, value) in the order sent.
using Annonces = std::vector<std::pair<std::string, float>>;

template <typename Table>
Annonces valeursDe (Table const& table)
{
    Annonces a;
    for (auto const& r : table)
        a.emplace_back (r.id, r.valeur);
    return a;
}

Annonces defauts()
{
    Annonces a;
    for (auto const& p : PARAMETRES)
        a.emplace_back (p.id, p.defaut);
    return a;
}

// Values rounded to the thousandth, so that a comparison reads the values, not their last bit.
Annonces annonces (Instance const& g)
{
    Annonces a = g.echos;
    for (auto& [id, valeur] : a)
        valeur = std::round (valeur * 1000.0f) / 1000.0f;
    return a;
}

// A host learns every value without asking on activation, and whenever it sends patch:Get;
// between the two, only what changes.
TEST (HoteLv2, annonceChaqueValeurALHote)
{
    INSTANCIER (g, 48000.0);
    auto silence = deux (std::vector<float> (BLOC, 0.0f));
    g.traiter (silence);
    EXPECT_EQ (annonces (g), defauts()) << "on activation";

    g.echos.clear();
    g.regler ("seuil", -52.5f);
    g.traiter (silence);
    g.traiter (silence);
    EXPECT_EQ (annonces (g), Annonces {}) << "a value the host set is not echoed";

    g.demanderTout();
    g.traiter (silence);
    auto attendu = defauts();
    attendu[0].second = -52.5f;
    EXPECT_EQ (annonces (g), attendu) << "in answer to patch:Get";

    g.echos.clear();
    g.traiter (silence);
    EXPECT_TRUE (g.echos.empty()) << "announced once";
}

// Saved with lilv from one instance, restored into a fresh one, as on reopening a session.
TEST (HoteLv2, etatSauveEtRestaureParLHote)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;

    LilvState* etat = nullptr;
    {
        INSTANCIER (a, 48000.0);
        a.reglerTout (REGLAGE_CHANGE);
        a.traiter (deux (std::vector<float> (BLOC, 0.0f)));
        etat = lilv_state_new_from_instance (m.greffon, a.instance, &urids().map, nullptr, nullptr, nullptr, nullptr,
                                             Instance::valeurDePort, &a, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                             a.fonctions());
    }
    ASSERT_NE (etat, nullptr);

    INSTANCIER (b, 48000.0);
    lilv_state_restore (etat, b.instance, Instance::fixerPort, &b, 0, b.fonctions());
    lilv_state_free (etat);

    // The restored values, as the plug-in holds them...
    auto valeurs = valeursDeLEtat (b.texteEtat());
    for (auto const& r : REGLAGE_CHANGE)
        EXPECT_NEAR (valeurs[r.id], r.valeur, 1e-3) << r.id;

    // ...as it tells the host, all fifteen, in the canonical order, whether they changed or not...
    // (external detection is on and LV2 always feeds the sidechain: the key carries the tone too)
    auto s = sinus (24000, 48000.0, 1000.0, -10.0);
    auto sortie = b.traiter (deux (s), deux (s));
    EXPECT_EQ (annonces (b), valeursDe (REGLAGE_CHANGE));

    // ...and as it sounds: threshold -52.5 dB lets a -10 dBFS tone through at -6 dB output.
    EXPECT_NEAR (gainDb (s, sortie[0]), -6.0, 0.3);
}

// Hosts whose controls read and set input control ports (Ardour 7.3 shows property
// controls at 0 whatever the plug-in holds): every parameter is one, and the only control
// hosts are offered for it.
TEST (HoteLv2, chaqueParametreEstUnPortDeControle)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;

    LilvNode* entree = m.noeud (LV2_CORE__InputPort);
    LilvNode* controle = m.noeud (LV2_CORE__ControlPort);
    for (auto const& p : PARAMETRES)
    {
        SCOPED_TRACE (p.id);
        ASSERT_NE (m.port (p.id), UINT32_MAX);
        auto const* port = lilv_plugin_get_port_by_index (m.greffon, m.port (p.id));
        EXPECT_TRUE (lilv_port_is_a (m.greffon, port, entree) && lilv_port_is_a (m.greffon, port, controle));
        LilvNode* nom = lilv_port_get_name (m.greffon, port);
        EXPECT_STREQ (lilv_node_as_string (nom), p.nom);
        lilv_node_free (nom);
        LilvNode *defaut = nullptr, *debut = nullptr, *fin = nullptr;
        lilv_port_get_range (m.greffon, port, &defaut, &debut, &fin);
        ASSERT_TRUE (defaut != nullptr && debut != nullptr && fin != nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaut), p.defaut);
        EXPECT_FLOAT_EQ (lilv_node_as_float (debut), p.debut);
        EXPECT_FLOAT_EQ (lilv_node_as_float (fin), p.fin);
        lilv_node_free (defaut);
        lilv_node_free (debut);
        lilv_node_free (fin);
    }
    lilv_node_free (entree);
    lilv_node_free (controle);

    std::ifstream f (std::string (VANTELOR_LV2) + "/dsp.ttl");
    std::stringstream ttl;
    ttl << f.rdbuf();
    EXPECT_EQ (ttl.str().find ("patch:writable"), std::string::npos);
}

// A port's value reaches the plug-in when the host changes it, and only then: a value set
// otherwise is not undone by a port left as it was, nor a restored state by what the host
// put in the ports before it.
TEST (HoteLv2, portsDeControleEntendusQuandIlsChangent)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;
    auto silence = deux (std::vector<float> (BLOC, 0.0f));

    LilvState* etat = nullptr;
    {
        INSTANCIER (a, 48000.0);
        a.regler ("seuil", -30.0f);
        a.traiter (silence);
        etat = lilv_state_new_from_instance (m.greffon, a.instance, &urids().map, nullptr, nullptr, nullptr, nullptr,
                                             Instance::valeurDePort, &a, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                             a.fonctions());
    }
    ASSERT_NE (etat, nullptr);

    INSTANCIER (g, 48000.0);
    std::array<float, PARAMETRES.size()> ports {};
    for (std::size_t k = 0; k < ports.size(); ++k)
    {
        ports[k] = PARAMETRES[k].defaut;
        lilv_instance_connect_port (g.instance, m.port (PARAMETRES[k].id), &ports[k]);
    }
    const std::size_t s = 0, plage = 1;
    ASSERT_STREQ (PARAMETRES[s].id, "seuil");
    ASSERT_STREQ (PARAMETRES[plage].id, "plage");

    struct Cas
    {
        char const* quoi;
        std::function<void()> faire;
        float seuil, plage;
    };
    const Cas cas[] {
        { "ports at their defaults", [] {}, -40.0f, -40.0f },
        { "the host moves seuil's port", [&] { ports[s] = -52.5f; }, -52.5f, -40.0f },
        { "a patch:Set, the ports unchanged", [&] { g.regler ("plage", -20.0f); }, -52.5f, -20.0f },
        { "a port out of range", [&] { ports[plage] = 10.0f; }, -52.5f, -6.0f },
        // As a session reopens: the host puts back its ports, then the plug-in's state.
        { "a state restored after the host set a port",
          [&] {
              ports[s] = -70.0f;
              lilv_state_restore (etat, g.instance, Instance::fixerPort, &g, 0, g.fonctions());
          },
          -30.0f, -40.0f },
        { "the host moves seuil's port again", [&] { ports[s] = -10.0f; }, -10.0f, -40.0f },
    };
    for (auto const& c : cas)
    {
        c.faire();
        g.traiter (silence);
        auto valeurs = valeursDeLEtat (g.texteEtat());
        EXPECT_NEAR (valeurs["seuil"], c.seuil, 1e-3) << c.quoi;
        EXPECT_NEAR (valeurs["plage"], c.plage, 1e-3) << c.quoi;
    }
    lilv_state_free (etat);
}

// The editor changes the plug-in itself: a host whose controls show the ports hears each such
// change through them (the editor writes the port, as an LV2 editor does), and only those.
// Needs an X display for the editor's window; skipped without one (run under Xvfb).
TEST (HoteLv2, editeurDitSesChangementsParLesPorts)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;
    Display* ecran = XOpenDisplay (nullptr);
    if (ecran == nullptr)
        GTEST_SKIP() << "no X display";

    INSTANCIER (g, 48000.0);
    auto silence = deux (std::vector<float> (BLOC, 0.0f));
    g.regler ("plage", -20.0f);   // held by the plug-in before the editor opens
    g.traiter (silence);

    void* bibliotheque = dlopen ((std::string (VANTELOR_LV2) + "/libVantelor.so").c_str(), RTLD_NOW);
    ASSERT_NE (bibliotheque, nullptr) << dlerror();
    auto const* d = reinterpret_cast<LV2UI_Descriptor const* (*) (uint32_t)> (dlsym (bibliotheque, "lv2ui_descriptor")) (0);
    ASSERT_NE (d, nullptr);
    const Window fenetre = XCreateSimpleWindow (ecran, DefaultRootWindow (ecran), 0, 0, 900, 600, 0, 0, 0);
    XSync (ecran, 0);   // the editor's window is made on a connection of its own
    // Without a window manager some of the window properties the editor sets do not exist;
    // X's default handler would end the process for that.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    LV2_Feature acces { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (g.instance) };
    LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (fenetre) };
    LV2_Feature map { LV2_URID__map, &urids().map };
    LV2_Feature const* caracteristiques[] { &acces, &parent, &map, nullptr };

    using Ecrits = std::vector<std::pair<uint32_t, float>>;
    Ecrits ecrits;
    LV2UI_Widget widget = nullptr;
    auto editeur = d->instantiate (
        d, lilv_node_as_uri (lilv_plugin_get_uri (m.greffon)), VANTELOR_LV2,
        [] (LV2UI_Controller c, uint32_t port, uint32_t taille, uint32_t format, void const* valeur) {
            if (format == 0 && taille == sizeof (float))
                static_cast<Ecrits*> (c)->emplace_back (port, *static_cast<float const*> (valeur));
        },
        &ecrits, &widget, caracteristiques);
    ASSERT_NE (editeur, nullptr);
    auto const* inactif = static_cast<LV2UI_Idle_Interface const*> (d->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (inactif, nullptr);

    // On opening, the host tells the editor what its ports hold: the defaults here.
    for (auto const& p : PARAMETRES)
        d->port_event (editeur, m.port (p.id), sizeof (float), 0, &p.defaut);
    struct Cas
    {
        char const* quoi;
        std::function<void()> faire;
        Ecrits attendu;
    };
    const float hote = -10.0f;
    const Cas cas[] {
        { "opened: what the plug-in holds apart from the host's ports", [] {}, { { m.port ("plage"), -20.0f } } },
        { "nothing changed", [] {}, {} },
        { "the plug-in changed", [&] { g.regler ("seuil", -52.5f); g.traiter (silence); }, { { m.port ("seuil"), -52.5f } } },
        { "the host moved a port, not yet heard by the plug-in",
          [&] { d->port_event (editeur, m.port ("seuil"), sizeof (float), 0, &hote); }, {} },
        { "the plug-in heard it", [&] { g.regler ("seuil", hote); g.traiter (silence); }, {} },
    };
    for (auto const& c : cas)
    {
        ecrits.clear();
        c.faire();
        inactif->idle (editeur);
        EXPECT_EQ (ecrits, c.attendu) << c.quoi;
    }

    d->cleanup (editeur);
    XDestroyWindow (ecran, fenetre);
    XCloseDisplay (ecran);
    dlclose (bibliotheque);
}

// The presets the bundle offers a host's menu, by label.
std::map<std::string, LilvNode const*> prereglagesDuBundle (LilvNodes const* liste)
{
    auto& m = monde();
    std::map<std::string, LilvNode const*> trouves;
    LilvNode* etiquette = m.noeud (LILV_NS_RDFS "label");
    LILV_FOREACH (nodes, i, liste)
    {
        auto const* preset = lilv_nodes_get (liste, i);
        lilv_world_load_resource (m.monde, preset);
        LilvNode* nom = lilv_world_get (m.monde, preset, etiquette, nullptr);
        trouves[nom != nullptr ? lilv_node_as_string (nom) : ""] = preset;
        lilv_node_free (nom);
    }
    lilv_node_free (etiquette);
    return trouves;
}

// The menu holds the factory presets, each under its name, and nothing blank: the
// processor's one unnamed program is not offered as a preset.
TEST (HoteLv2, prereglagesDeFabriqueDansLeMenu)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;
    const auto attendus = prereglages();
    ASSERT_GE (attendus.size(), 7u);

    LilvNode* classe = m.noeud (LV2_PRESETS__Preset);
    LilvNodes* liste = lilv_plugin_get_related (m.greffon, classe);
    const auto trouves = prereglagesDuBundle (liste);
    EXPECT_EQ (trouves.count (""), 0u) << "a preset without a name";
    std::vector<std::string> noms, nomsAttendus;
    for (auto const& [nom, preset] : trouves)
        noms.push_back (nom);
    for (auto const& p : attendus)
        nomsAttendus.push_back (p.nom);
    std::sort (nomsAttendus.begin(), nomsAttendus.end());
    EXPECT_EQ (noms, nomsAttendus);
    lilv_nodes_free (liste);
    lilv_node_free (classe);

    for (char const* nom : { "Voix parlée", "Bus batterie", "Kick", "Caisse claire", "Toms", "Guitare", "Basse" })
        EXPECT_EQ (std::count (noms.begin(), noms.end(), nom), 1) << nom;
}

// Chosen in a host over other settings, each preset sets exactly its fifteen values: the
// plug-in holds them and tells them to the host.
TEST (HoteLv2, prereglageChoisiDonneSesQuinzeValeurs)
{
    auto& m = monde();
    ASSERT_NE (m.greffon, nullptr) << m.erreur;
    LilvNode* classe = m.noeud (LV2_PRESETS__Preset);
    LilvNodes* liste = lilv_plugin_get_related (m.greffon, classe);
    const auto trouves = prereglagesDuBundle (liste);

    for (auto const& p : prereglages())
    {
        SCOPED_TRACE (p.nom);
        ASSERT_EQ (p.valeurs.size(), PARAMETRES.size());
        ASSERT_EQ (trouves.count (p.nom), 1u);
        LilvState* etat = lilv_state_new_from_world (m.monde, &urids().map, trouves.at (p.nom));
        ASSERT_NE (etat, nullptr);

        INSTANCIER (g, 48000.0);
        auto silence = deux (std::vector<float> (BLOC, 0.0f));
        g.reglerTout (REGLAGE_CHANGE);
        g.traiter (silence);
        g.echos.clear();
        lilv_state_restore (etat, g.instance, Instance::fixerPort, &g, 0, g.fonctions());
        lilv_state_free (etat);

        auto valeurs = valeursDeLEtat (g.texteEtat());
        ASSERT_EQ (valeurs.size(), PARAMETRES.size());
        for (auto const& [id, valeur] : p.valeurs)
            EXPECT_NEAR (valeurs[id], valeur, 1e-3) << id;
        // The host's controls follow: the preset sets every parameter's port too.
        ASSERT_EQ (g.portsFixes.size(), PARAMETRES.size());
        for (auto const& [id, valeur] : p.valeurs)
            EXPECT_NEAR (g.portsFixes[id], valeur, 1e-3) << id;

        g.traiter (silence);
        Annonces attendu;
        for (auto const& [id, valeur] : p.valeurs)
            attendu.emplace_back (id, std::round (valeur * 1000.0f) / 1000.0f);
        EXPECT_EQ (annonces (g), attendu);
    }
    lilv_nodes_free (liste);
    lilv_node_free (classe);
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
