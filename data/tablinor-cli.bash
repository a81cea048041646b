# bash completion for tablinor-cli. The options come from its own --help, the one list of them;
# only the values of the options that take one are known here.
_tablinor_cli() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    -j | --job | -o | --output)
      _filedir
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W 'csv csv-raw jsonl xlsx' -- "$cur"))
      return
      ;;
    --encoding)
      COMPREPLY=($(compgen -W 'utf-8 cp932' -- "$cur"))
      return
      ;;
    -c | --cell | -e | --ext | -s | --sheet | -t | --threads | --find | --replace)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir -d
}
complete -F _tablinor_cli tablinor-cli
