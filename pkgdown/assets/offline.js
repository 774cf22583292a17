// Local stand-ins for the scripts pkgdown 2.0.7 loads from CDNs, which a
// page opened offline cannot load; without them its pkgdown.js stops at the
// first call and builds no "On this page" navigation. They give:
// headroom (the navbar stays fixed), bootstrap-toc (the navigation, built
// here), clipboard.js (reported unsupported: no copy buttons) and the
// search libraries (no search box; offline.css hides it).
(function ($) {
  $.fn.headroom = function () { return this; };
  $.fn.autocomplete = function () { return this; };
  window.ClipboardJS = { isSupported: function () { return false; } };
  window.Mark = function () { this.mark = function () {}; };

  // bootstrap-toc's markup: a list of the top-level headings, each followed
  // by a list of its subheadings, which the theme shows for the active one.
  function link(heading) {
    var $heading = $(heading);
    var id = heading.id || $heading.closest("div.section, section").attr("id");
    if (!id) return null;
    var text = $heading.attr("data-toc-text") || $heading.text();
    return $("<li>").append(
      $("<a>", { "class": "nav-link", href: "#" + id }).text($.trim(text)));
  }
  window.Toc = {
    init: function (options) {
      var $nav = options.$nav;
      var $headings = options.$scope.filter(":not([data-toc-skip])");
      if (!$nav.length || !$headings.length) return;
      var levels = $headings.map(function () {
        return Number(this.tagName.charAt(1));
      }).get();
      var top = Math.min.apply(null, levels);
      var $list = $("<ul>", { "class": "nav navbar-nav" });
      var $sublist = null;
      $headings.each(function (i) {
        var $item = link(this);
        if (!$item) return;
        if (levels[i] === top) {
          $list.append($item);
          $sublist = null;
        } else if (levels[i] === top + 1 && $list.children().length) {
          if (!$sublist) {
            $sublist = $("<ul>", { "class": "nav navbar-nav" });
            $list.children().last().append($sublist);
          }
          $sublist.append($item);
        }
      });
      $nav.append($list);
    }
  };
})(window.jQuery);
