# bash completion for fennrow. Uses bash's own completion builtins only, so
# it works with or without the bash-completion package.

_fennrow() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local options="--subfolders --sent-time --no-sent-time --received-time --no-received-time
    --settings --trash --dry-run --journal --list --format --near-misses
    --match --ignore-body --across-folders --protect --prefer --keep
    --password-command --oauth2-command --ca-file --allow-plaintext --account --quiet --help --version"
  local explain_options="--sent-time --no-sent-time --received-time --no-received-time --settings
    --match --ignore-body"

  if ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} == undo ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--password-command --oauth2-command --ca-file --allow-plaintext --account" -- "$cur"))
    else
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return
  fi

  case $prev in
    --format)
      COMPREPLY=($(compgen -W "text tsv json" -- "$cur"))
      return
      ;;
    --match)
      COMPREPLY=($(compgen -W "keys message-id" -- "$cur"))
      return
      ;;
    --keep)
      COMPREPLY=($(compgen -W "oldest newest" -- "$cur"))
      return
      ;;
    --protect | --prefer)
      # A folder's name as the store spells it (.Work.*, or a mailbox of
      # an IMAP account, Archive/2019): nothing here to complete it from.
      return
      ;;
    --settings | --journal | --ca-file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --trash)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
  esac

  case $cur in
    --format=*)
      COMPREPLY=($(compgen -P "--format=" -W "text tsv json" -- "${cur#--format=}"))
      ;;
    --match=*)
      COMPREPLY=($(compgen -P "--match=" -W "keys message-id" -- "${cur#--match=}"))
      ;;
    --keep=*)
      COMPREPLY=($(compgen -P "--keep=" -W "oldest newest" -- "${cur#--keep=}"))
      ;;
    -*)
      [[ ${COMP_WORDS[1]} == explain ]] && options=$explain_options
      COMPREPLY=($(compgen -W "$options" -- "$cur"))
      ;;
    *)
      compopt -o filenames 2>/dev/null
      # Message files for explain; a maildir, an mbox file or a folder of
      # them to scan.
      COMPREPLY=($(compgen -f -- "$cur"))
      ((COMP_CWORD == 1)) && COMPREPLY+=($(compgen -W "undo explain" -- "$cur"))
      ;;
  esac
}

complete -F _fennrow fennrow
